/*
 * Checks that PreferenceStore keeps its JSON file whole through restarts, crashes, competing
 * writers and damaged or inaccessible files. A write takes in what the file holds now, puts the
 * new content in a temporary file and renames that over the old one; the beforeCommit option lets
 * tests step in just before the rename. Opening a second store on the same path shows what really
 * reached the disk, as opposed to what one object has in memory. Real child processes stand for
 * crashes, for other programs writing at the same time and for users with fewer rights.
 */
#include "data/preferences/preference_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "support/permission_checks.h"

using namespace vellumby;
using json = nlohmann::ordered_json;

namespace {

// The file lies in a subfolder that does not exist at first, so most tests also rely on the store
// making the folder.
class PreferenceStoreTest : public ::testing::Test {
protected:
    QString path() const { return dir_.filePath(QStringLiteral("prefs/preferences.json")); }
    // Hidden files are listed too, so a leftover temporary or lock file is seen even if its name
    // starts with a dot.
    QStringList folderEntries() const {
        return QDir(dir_.filePath(QStringLiteral("prefs"))).entryList(QDir::Files | QDir::Hidden);
    }
    QTemporaryDir dir_;
};

// Runs `body` in a child process and gives its exit code.
template <typename F>
int inChildProcess(F body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        // Ends the child at once. Returning would let it run the rest of the test and delete the
        // temporary folder that the parent still uses.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code and gives -1, which no caller expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(PreferenceStoreTest, ValuesSurviveARestart) {
    {
        auto store = PreferenceStore::open(path());
        ASSERT_TRUE(store->setValue(QStringLiteral("text"), "Привет ✓"));
        ASSERT_TRUE(store->setValue(QStringLiteral("flag"), true));
        // The two ends of the signed 64-bit range show that integers do not pass through a double,
        // which would round this one up to 9223372036854775808.
        ASSERT_TRUE(store->setValue(QStringLiteral("big"), std::int64_t(9223372036854775807)));
        ASSERT_TRUE(
            store->setValue(QStringLiteral("small"), std::int64_t(-9223372036854775807 - 1)));
        ASSERT_TRUE(store->setValue(QStringLiteral("gone"), "x"));
        ASSERT_TRUE(store->remove(QStringLiteral("gone")));
    }
    auto reopened = PreferenceStore::open(path());
    EXPECT_EQ(reopened->value(QStringLiteral("text")), json("Привет ✓"));
    EXPECT_EQ(reopened->value(QStringLiteral("flag")), json(true));
    EXPECT_EQ(reopened->value(QStringLiteral("big"))->get<std::int64_t>(), 9223372036854775807);
    EXPECT_EQ(reopened->value(QStringLiteral("small"))->get<std::int64_t>(),
              -9223372036854775807 - 1);
    EXPECT_FALSE(reopened->contains(QStringLiteral("gone")));
    EXPECT_FALSE(reopened->value(QStringLiteral("never")).has_value());
}

// Other users of the computer can neither list the folder nor read the file, whatever the
// file-creation mask lets other programs' files be.
TEST_F(PreferenceStoreTest, TheFileAndTheFoldersItNeedsAreTheOwnersAlone) {
    vellumby::test::ScopedUmask usualMask;
    const QString file = dir_.filePath(QStringLiteral("support/vellumby/preferences.json"));
    auto store = PreferenceStore::open(file);
    ASSERT_TRUE(store->setValue(QStringLiteral("language"), "en"));
    // Both missing levels must be made private, not just the innermost folder.
    EXPECT_EQ(vellumby::test::permissionBitsOf(dir_.filePath(QStringLiteral("support"))), 0700);
    EXPECT_EQ(vellumby::test::permissionBitsOf(dir_.filePath(QStringLiteral("support/vellumby"))),
              0700);
    EXPECT_EQ(vellumby::test::permissionBitsOf(file), 0600);
    // A replacement keeps it so.
    ASSERT_TRUE(store->setValue(QStringLiteral("language"), "ru"));
    // The rename puts a new file in place, so the restricted mode has to be set for every
    // replacement and is not inherited from the old file.
    EXPECT_EQ(vellumby::test::permissionBitsOf(file), 0600);
    EXPECT_EQ(PreferenceStore::open(file)->value(QStringLiteral("language")), json("ru"));
}

TEST_F(PreferenceStoreTest, CrashBetweenWriteAndRenameLosesNothingAlreadyPersisted) {
    {
        auto store = PreferenceStore::open(path());
        ASSERT_TRUE(store->setValue(QStringLiteral("mode"), "local_profile"));
        ASSERT_TRUE(store->setValue(QStringLiteral("tab"), 3));
    }
    // The child dies after writing the new content to the temporary file and before the rename.
    const int exitCode = inChildProcess([&] {
        PreferenceStore::Options options;
        // Leaving from inside the hook runs no destructors, so nothing is tidied up, as in a real
        // crash. The code 42 proves that the hook was reached.
        options.beforeCommit = [] { _exit(42); };
        auto store = PreferenceStore::open(path(), options);
        store->setValue(QStringLiteral("mode"), "online_account");
        // Reached only if setValue returns, that is, if the hook did not end the process; the
        // parent then sees 1 instead of 42.
        _exit(1);
    });
    ASSERT_EQ(exitCode, 42);
    // The crash left its temporary file behind; the preference file itself is untouched.
    EXPECT_GT(folderEntries().size(), 1) << folderEntries().join(", ").toStdString();

    auto reopened = PreferenceStore::open(path());
    EXPECT_EQ(reopened->value(QStringLiteral("mode")), json("local_profile"));
    EXPECT_EQ(reopened->value(QStringLiteral("tab")), json(3));
    // The lock file of the dead process does not block later writes.
    ASSERT_TRUE(reopened->setValue(QStringLiteral("mode"), "online_account"));
    EXPECT_EQ(PreferenceStore::open(path())->value(QStringLiteral("mode")), json("online_account"));
}

TEST_F(PreferenceStoreTest, AFailureBeforeTheRenameKeepsMemoryAndFileAsTheyWere) {
    auto store = PreferenceStore::open(path());
    ASSERT_TRUE(store->setValue(QStringLiteral("a"), 1));
    PreferenceStore::Options options;
    // Unlike the crash above, an exception unwinds the stack, so the store gets the chance to
    // clean up after itself.
    options.beforeCommit = [] { throw std::runtime_error("disk vanished"); };
    auto failing = PreferenceStore::open(path(), options);
    EXPECT_THROW(failing->setValue(QStringLiteral("a"), 2), std::runtime_error);
    // Memory may take the new value only after the rename succeeds; otherwise this object would
    // show 2 while the file still says 1.
    EXPECT_EQ(failing->value(QStringLiteral("a")), json(1));
    EXPECT_EQ(PreferenceStore::open(path())->value(QStringLiteral("a")), json(1));
    // Neither the temporary file nor a lock file may remain after the exception.
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("preferences.json")});
}

TEST_F(PreferenceStoreTest, ConcurrentWritesFromThreadsAndObjectsAllLand) {
    constexpr int kThreads = 8;
    constexpr int kKeysPerThread = 25;
    // Used by threads 0, 2, 4 and 6, which tests locking inside one object; threads 1, 3, 5 and 7
    // compete through the file.
    auto shared = PreferenceStore::open(path());
    std::vector<std::thread> threads;
    // Workers just count refused writes; the check waits until they have all been joined.
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Half of the threads share one object, the others each open their own.
            auto store = t % 2 == 0 ? shared : PreferenceStore::open(path());
            for (int i = 0; i < kKeysPerThread; ++i) {
                // The value encodes its key: thread 3, key 7 writes 3007 under k.3.7. As i stays
                // below 25, no two of the 200 keys share a value, so a swapped entry is noticed as
                // well as a lost one.
                if (!store->setValue(QStringLiteral("k.%1.%2").arg(t).arg(i), t * 1000 + i))
                    ++refused;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), 0);
    auto reopened = PreferenceStore::open(path());
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kKeysPerThread; ++i) {
            EXPECT_EQ(reopened->value(QStringLiteral("k.%1.%2").arg(t).arg(i)), json(t * 1000 + i))
                << "thread " << t << " key " << i;
        }
    }
}

TEST_F(PreferenceStoreTest, ConcurrentWritesFromAnotherProcessAllLand) {
    constexpr int kKeys = 40;
    auto store = PreferenceStore::open(path());
    const pid_t pid = fork();
    if (pid == 0) {
        // The child opens its own store instead of using the inherited object, so the two
        // processes meet only at the file.
        auto child = PreferenceStore::open(path());
        int failures = 0;
        for (int i = 0; i < kKeys; ++i) {
            if (!child->setValue(QStringLiteral("child.%1").arg(i), i)) ++failures;
        }
        // The child reports refused writes through its exit code, since a test failure recorded in
        // its memory would never reach the parent.
        _exit(failures == 0 ? 0 : 3);
    }
    for (int i = 0; i < kKeys; ++i)
        ASSERT_TRUE(store->setValue(QStringLiteral("parent.%1").arg(i), i));
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Either process could overwrite the other's keys with an older copy of the file; finding all
    // 80 shows that each write was merged with the current content.
    auto reopened = PreferenceStore::open(path());
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(reopened->value(QStringLiteral("parent.%1").arg(i)), json(i));
        EXPECT_EQ(reopened->value(QStringLiteral("child.%1").arg(i)), json(i));
    }
}

TEST_F(PreferenceStoreTest, AWriteKeepsKeysThatAnotherObjectWroteMeanwhile) {
    auto first = PreferenceStore::open(path());
    auto second = PreferenceStore::open(path());
    ASSERT_TRUE(first->setValue(QStringLiteral("a"), 1));
    ASSERT_TRUE(second->setValue(QStringLiteral("b"), 2));  // second has never seen "a"
    // The write of b brought a into the memory of second as well, without a call to reload.
    EXPECT_EQ(second->value(QStringLiteral("a")), json(1));
    // The last write of first came before b existed, so it has to read the file again to learn of
    // it.
    first->reload();
    EXPECT_EQ(first->value(QStringLiteral("b")), json(2));
    auto reopened = PreferenceStore::open(path());
    EXPECT_EQ(reopened->value(QStringLiteral("a")), json(1));
    EXPECT_EQ(reopened->value(QStringLiteral("b")), json(2));
}

TEST_F(PreferenceStoreTest, AnUnreadableFileIsMovedAsideAndTheStoreStartsEmpty) {
    QDir().mkpath(QFileInfo(path()).absolutePath());
    // The last one nests deeper than any stored value may.
    const QByteArray tooDeep = "{\"a\": " + QByteArray(200, '[') + QByteArray(200, ']') + "}";
    // In order: JSON cut short, valid JSON that is an array and not an object, bytes that are not
    // UTF-8, and nesting 200 levels deep.
    for (const QByteArray& content :
         {QByteArray("{\"a\": 1"), QByteArray("[1, 2]"), QByteArray("\xff\xfe"), tooDeep}) {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        auto store = PreferenceStore::open(path());
        EXPECT_FALSE(store->contains(QStringLiteral("a")));
        QFile aside(path() + QStringLiteral(".unreadable"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        // The name is the same in every round, so a newer unreadable file takes the place of the
        // one set aside before. The bytes must be kept exactly.
        EXPECT_EQ(aside.readAll(), content);
        ASSERT_TRUE(store->setValue(QStringLiteral("a"), 5));
        EXPECT_EQ(PreferenceStore::open(path())->value(QStringLiteral("a")), json(5));
    }
}

TEST_F(PreferenceStoreTest, AFileThatCannotBeWrittenIsReportedAndNothingIsKept) {
    // A folder where the file should be: it can be neither read nor replaced.
    ASSERT_TRUE(QDir().mkpath(path()));
    // Opening does not fail here; the trouble is reported by the return value of the writes.
    auto store = PreferenceStore::open(path());
    EXPECT_FALSE(store->setValue(QStringLiteral("a"), 1));
    EXPECT_FALSE(store->contains(QStringLiteral("a")));
    EXPECT_FALSE(store->remove(QStringLiteral("a")));
}

// Starting empty is harmless only once the old content has been set aside. If it can be neither
// read nor moved, the store must refuse writes, as saving its empty state would wipe the user's
// values.
TEST_F(PreferenceStoreTest, AFileThatCannotBeReadIsNeverReplaced) {
    const QByteArray content = "{\"a\": 1, \"b\": 2}";
    const QByteArray unparsable = "{\"a\": 1, \"b\":";
    // The prepare step runs after the file is written and the folders are opened up, and puts the
    // one obstacle in place. It returns void, as the ASSERT macros need.
    struct Case {
        const char* name;
        QByteArray content;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        // Writable but not readable (the writer below runs as an unprivileged user).
        {"no read permission", content,
         [&] { ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0222), 0); }},
        // Unparsable, and the name it would be moved to is taken by a folder with content.
        {"cannot be moved aside", unparsable,
         [&] {
             // Readable for the child's user, so that parsing fails and not the opening of the
             // file.
             ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0666), 0);
             // A file cannot be renamed over a folder, and the entry inside keeps the folder from
             // being removed as an empty one.
             ASSERT_TRUE(QDir().mkpath(path() + QStringLiteral(".unreadable/keep")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
        {
            QFile file(path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.content);
        }
        // Anyone may make files in the folder, so only the file itself stands in the way.
        for (const QString& folder : {dir_.path(), QFileInfo(path()).absolutePath()})
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        c.prepare();
        const int exitCode = inChildProcess([&] {
            // Root ignores permission bits, so the child gives up its rights first. The group has
            // to change before the user, because setgid is no longer allowed once root is gone.
            // Code 9 marks a failure to do so.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(9);
            auto store = PreferenceStore::open(path());
            const bool written = store->setValue(QStringLiteral("c"), 3);
            const bool removed = store->remove(QStringLiteral("a"));
            // Gives 0 only if both changes were refused and the new key did not stay in memory.
            _exit(written || removed || store->contains(QStringLiteral("c")) ? 1 : 0);
        });
        EXPECT_EQ(exitCode, 0);
        // The first case left the file unreadable for its owner too, so the mode is restored
        // before the content is compared.
        ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0600), 0);
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.content);
        QFile::remove(path());
    }
}
