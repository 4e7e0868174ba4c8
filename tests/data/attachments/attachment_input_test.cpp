/*
 * Feeds files and clipboard images to the attachment input and checks which are accepted, which
 * are refused and why. ChosenFilesTest creates files in a temporary folder and passes their paths
 * directly or picks them in a real file dialog, which the case finds among the top-level widgets
 * and operates while the pick is pending. PasteTest stands in for the platform side: an in-process
 * messenger returns an encoded reply for the image channel, and the input turns it into a named
 * file or an empty result. Both end in the same result type.
 */
#include "data/attachments/attachment_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/attachment_fixture.h"
#include "utils/type_error.h"

using namespace vellumby;
using namespace vellumby::test;
using Reason = AttachmentRejectionReason;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

QStringList names(const QList<PendingAttachment>& files) {
    QStringList list;
    for (const auto& f : files) list << f.name;
    return list;
}

// Gives each refusal as name:number, or as name:kind when it carries no reason, which is how a
// file of an unaccepted kind is reported.
QStringList refused(const AttachmentPickResult& result) {
    QStringList list;
    for (const auto& r : result.rejected)
        list << r.name + QLatin1Char(':') +
                    (r.reason ? QString::number(int(*r.reason)) : QStringLiteral("kind"));
    return list;
}

class ChosenFilesTest : public ::testing::Test {
protected:
    QString make(const QString& name, qint64 size) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));  // sparse: nothing to write
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(ChosenFilesTest, AreSortedByKindThenCheckedThenRead) {
    // The upper-case extension must still count as an image, README has no extension at all, and
    // huge.png is one byte over 10 MiB.
    const QStringList paths = {make("photo.JPG", 1000), make("tool.exe", 10), make("README", 10),
                               make("notes.txt", 20), make("huge.png", 10 * kMiB + 1)};
    const auto result = runTask(AttachmentInput::readChosenFiles(paths, {}));
    EXPECT_EQ(names(result.accepted), (QStringList{"photo.JPG", "notes.txt"}));
    EXPECT_EQ(result.accepted[0].bytes.size(), 1000);
    EXPECT_EQ(result.accepted[0].kind, AttachmentKind::image);
    EXPECT_EQ(refused(result),
              (QStringList{"tool.exe:kind", "README:kind",
                           QString("huge.png:%1").arg(int(Reason::fileTooLarge))}));
}

TEST_F(ChosenFilesTest, OnlyImagesWhenAsked) {
    const auto result = runTask(AttachmentInput::readChosenFiles(
        {make("a.png", 5), make("b.pdf", 5)}, AttachmentPickOptions{0, 0, true}));
    EXPECT_EQ(names(result.accepted), QStringList{"a.png"});
    EXPECT_EQ(refused(result), QStringList{"b.pdf:kind"});
}

// The limits are checked against the sizes on disk before anything is read: a pipe named like
// a video (which a whole read would wait on for ever) and a 1 GiB file are refused unread.
TEST_F(ChosenFilesTest, NothingIsReadBeforeTheLimitsPass) {
    // A pipe reports size 0, so it fails the size check as an empty file.
    const QString pipe = dir_.filePath(QStringLiteral("stream.mp4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString big = make("movie.mkv", 1024 * kMiB);
    const auto result = runTask(AttachmentInput::readChosenFiles({pipe, big}, {}), 10000);
    EXPECT_TRUE(result.accepted.isEmpty());
    EXPECT_EQ(refused(result),
              (QStringList{QString("stream.mp4:%1").arg(int(Reason::emptyFile)),
                           QString("movie.mkv:%1").arg(int(Reason::fileTooLarge))}));
}

TEST_F(ChosenFilesTest, ALinkIsReadAsTheFileItNames) {
    const QString target = make("target.bin", 0);
    // The target holds 12 bytes under another extension, so the name must come from the link and
    // the content from the file behind it.
    writeFile(target, "linked bytes");
    const QString link = dir_.filePath(QStringLiteral("shot.png"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
    const auto result = runTask(AttachmentInput::readChosenFiles({link}, {}));
    ASSERT_EQ(result.accepted.size(), 1);
    EXPECT_EQ(result.accepted[0].name, QStringLiteral("shot.png"));
    EXPECT_EQ(result.accepted[0].bytes, QByteArray("linked bytes"));
}

TEST_F(ChosenFilesTest, TheDialogIsShownAndAwaitedWithoutANestedLoop) {
    const QString a = make("a.png", 3);
    const QString b = make("b.txt", 4);
    AttachmentInput input(nullptr);
    // The call returns with the dialog still pending; the case runs the event loop itself until
    // the window is visible.
    auto picking = input.pick({});
    // Turns null by itself when the dialog is deleted.
    QPointer<QFileDialog> dialog;
    ASSERT_TRUE(processEventsUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible())
                dialog = found;
        return !dialog.isNull();
    }));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_TRUE(dialog->nameFilters().first().contains(QStringLiteral("*.webm")));
    dialog->setDirectory(dir_.path());
    // Several names go into the dialog as quoted strings separated by spaces.
    dialog->selectFile(QStringLiteral("\"a.png\" \"b.txt\""));
    // The slot is protected in QFileDialog, so it is called through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
    const auto result = runTask(std::move(picking));
    EXPECT_EQ(names(result.accepted), (QStringList{"a.png", "b.txt"}));

    auto cancelled = input.pick({});
    ASSERT_TRUE(processEventsUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible())
                dialog = found;
        // The pointer may still hold the first dialog, now closed, so being non-null is not
        // enough.
        return !dialog.isNull() && dialog->isVisible();
    }));
    dialog->reject();
    EXPECT_TRUE(runTask(std::move(cancelled)).isEmpty());
}

// The picker opens where the user expects it, not in the program's working folder: in the
// folder of the files chosen last while it is there (the earlier cases' folders are gone), else
// in the user's documents folder, or the home folder when there is none.
TEST_F(ChosenFilesTest, TheDialogOpensInTheLastFolderUsedElseInTheUsersDocuments) {
    const QString a = make("a.png", 3);
    AttachmentInput input(nullptr);
    // Runs the event loop until a dialog is visible; the pointer is null if none came up, so
    // callers check it before use.
    const auto shownDialog = [] {
        QPointer<QFileDialog> dialog;
        EXPECT_TRUE(processEventsUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible())
                    dialog = found;
            return !dialog.isNull();
        }));
        return dialog;
    };
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString expected = QFileInfo(documents).isDir() ? documents : QDir::homePath();
    // If the expected folder were the working folder, the case could not tell a right start from a
    // wrong one.
    ASSERT_NE(QDir(expected).canonicalPath(), QDir::current().canonicalPath());

    auto picking = input.pick({});
    QPointer<QFileDialog> dialog = shownDialog();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(dialog->directory().canonicalPath(), QDir(expected).canonicalPath());
    // The user goes to the folder of the file and takes it.
    dialog->setDirectory(dir_.path());
    dialog->selectFile(QStringLiteral("a.png"));
    QMetaObject::invokeMethod(dialog, "accept");
    EXPECT_EQ(names(runTask(std::move(picking)).accepted), QStringList{"a.png"});
    // Waits until the first dialog is deleted, so that shownDialog can find only the second one.
    ASSERT_TRUE(processEventsUntil([&] { return dialog.isNull(); }));

    auto again = input.pick({});
    dialog = shownDialog();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(dialog->directory().canonicalPath(), QDir(dir_.path()).canonicalPath());
    dialog->reject();
    EXPECT_TRUE(runTask(std::move(again)).isEmpty());
}

// The image channel answered by a handler of the test: the replies the platform side gives.
class PasteTest : public ::testing::Test {
protected:
    // Installs a handler that returns this reply, encoded as a success, to each later call;
    // calling answer again puts a new reply in its place.
    void answer(method_codec::Value reply) {
        messenger_->setMessageHandler(
            QStringLiteral("tessmark/image_utils"), [reply](QByteArray) -> QCoro::Task<QByteArray> {
                const auto bytes = method_codec::encodeSuccess(reply);
                co_return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                     qsizetype(bytes.size()));
            });
    }
    AttachmentPickResult paste(qint64 existingBytes = 0, int existingCount = 0) {
        return runTask(input_.pasteImage(existingBytes, existingCount));
    }
    // Without an extension the key is left out of the map, which differs from sending one of the
    // wrong type.
    static method_codec::Value image(method_codec::Value bytes,
                                     std::optional<method_codec::Value> extension) {
        method_codec::Map map;
        map.emplace_back("bytes", std::move(bytes));
        if (extension) map.emplace_back("extension", *extension);
        return method_codec::Value(std::move(map));
    }

    // Declared before the input, whose initializer takes it for the channel.
    std::shared_ptr<InProcessMessenger> messenger_ = std::make_shared<InProcessMessenger>();
    // The fixed time makes the name of a pasted file predictable.
    AttachmentInput input_{
        std::make_shared<MethodChannel>(QStringLiteral("tessmark/image_utils"), messenger_),
        [] { return qint64(1714554000123); }};
};

TEST_F(PasteTest, AnImageBecomesANamedPendingFile) {
    // No extension in the reply means png.
    answer(image(method_codec::Bytes{1, 2, 3}, std::nullopt));
    auto result = paste();
    ASSERT_EQ(result.accepted.size(), 1);
    EXPECT_EQ(result.accepted[0].name, QStringLiteral("clipboard-1714554000123.png"));
    EXPECT_EQ(result.accepted[0].bytes, QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(result.accepted[0].kind, AttachmentKind::image);
    // Bytes may also come as a list of integers; .JPG loses its dot and is put in lower case.
    answer(image(method_codec::List{7, 8}, method_codec::Value(".JPG")));
    result = paste();
    ASSERT_EQ(result.accepted.size(), 1);
    EXPECT_EQ(result.accepted[0].name, QStringLiteral("clipboard-1714554000123.jpg"));
    EXPECT_EQ(result.accepted[0].bytes, QByteArray("\x07\x08", 2));
    // The limits apply to a pasted image too.
    EXPECT_EQ(paste(0, 10).rejected.size(), 1);
}

TEST_F(PasteTest, NoUsableImageIsAnEmptyResult) {
    // In turn: no value, no bytes, text in place of bytes, a number that does not fit a byte (256)
    // and a map without the key.
    for (const method_codec::Value& reply :
         {method_codec::Value(nullptr), image(method_codec::Bytes{}, std::nullopt),
          image(method_codec::Value("text"), std::nullopt),
          image(method_codec::List{1, 256}, std::nullopt),
          method_codec::Value(method_codec::Map{})}) {
        answer(reply);
        EXPECT_TRUE(paste().isEmpty());
    }
}

TEST_F(PasteTest, AnExtensionThatIsNoTextIsATypeError) {
    // A missing extension falls back to png, but one of the wrong type throws.
    answer(image(method_codec::Bytes{1}, method_codec::Value(std::int64_t(5))));
    EXPECT_THROW(paste(), TypeError);
}

TEST_F(PasteTest, FailuresOfTheChannelPassOn) {
    // Must run before the handler is set below.
    EXPECT_THROW(paste(), MethodNotImplemented);  // nothing answers the channel
    messenger_->setMessageHandler(
        QStringLiteral("tessmark/image_utils"), [](QByteArray) -> QCoro::Task<QByteArray> {
            // An encoded error travels back as an ordinary reply and is raised as an exception on
            // the calling side.
            const auto bytes = method_codec::encodeError("busy", "The clipboard is busy");
            co_return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                 qsizetype(bytes.size()));
        });
    try {
        paste();
        ADD_FAILURE() << "no failure";
    } catch (const PlatformChannelError& error) {
        EXPECT_EQ(error.code(), QStringLiteral("busy"));
    }
}

}  // namespace
