/*
 * Builds folders in the layout of the old app, imports them into a real local profile and checks
 * the rows, the manifest, the skip reasons and what becomes of the folder. A complete import
 * writes a manifest beside the database, renames the folder to an archive name and sets a
 * preference that prevents another run. If something could not be read, the folder stays and the
 * preference stays unset, so a later run can finish the work. Row ids are derived from the scope
 * and the source path or id, which lets a repeated run meet its own rows instead of duplicating
 * them. Most tests call the importer directly, while the opener tests go through openLocalProfile.
 */
#include "application/scope/legacy_local_profile_importer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <nlohmann/json.hpp>

#include "domain/documents/page_content.h"
#include "support/permission_checks.h"
#include "support/scope_fixture.h"
#include "utils/name_based_uuid.h"

using namespace vellumby;
using namespace vellumby::test;
using Json = nlohmann::ordered_json;

namespace {

// Opens the bindings before each test without running an import, so a test can first fill root_
// and then import at a moment of its choosing. Tests may leave root_ missing, since SetUp does not
// create it.
class LegacyImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        bindings_ = runTask(
            DriftAppBindings::open(kLocalScope, fixture_.preferences, fixture_.bindingsOptions()));
        root_ = fixture_.legacyFolder();
    }
    void TearDown() override { runTask(bindings_->close()); }

    // Writes below root_ unless another base is given, creating missing parent folders. The bytes
    // reach the disk when out is destroyed, so the file is complete once the helper returns. A
    // failed ASSERT leaves only this helper, not the calling test.
    void write(const QString& relative, const QByteArray& bytes, const QString& base = {}) {
        const QString file = QDir(base.isEmpty() ? root_ : base).filePath(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << file.toStdString();
        out.write(bytes);
    }
    // Creates a symbolic link at a path below root_; the target is used as given, so callers pass
    // absolute paths.
    void link(const QString& relative, const QString& target) {
        const QString file = QDir(root_).filePath(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        ASSERT_TRUE(QFile::link(target, file)) << file.toStdString();
    }

    // The synthesized folder of the old app: categories, two people (one unreadable), days,
    // a page, an asset, and the things that must not be read: links out of the folder, a
    // link loop and a FIFO.
    void writeFixture() {
        // Four entries of which two are usable: the numeric id 7 is accepted as "7", while the
        // entry without an id and the bare string are not imported.
        write("categories.json",
              R"({"categories": [{"id": "work", "name": " Work ", "color": "#ff0000", "order": 2},
                                 {"id": 7, "name": "Home"}, {"name": "no id"}, "junk"]})");
        write("people/ada/profile.json",
              R"({"id": "ada", "displayName": "Ada", "circle": "close", "aliases": ["A", 1],
                  "facts": ["math"], "importantDates": [{"id": "bd", "day": 10, "month": 12}]})");
        write("people/ada/events/e1.json",
              R"({"id": "ev1", "personId": "ada", "occurredOn": "2024-01-02", "title": "Met"})");
        // This event lies beside the profile instead of in the events folder; the expected event
        // count of 2 includes it.
        write("people/ada/e0.json",
              R"({"id": "ev0", "personId": "ada", "occurredOn": "2023-05-06", "title": "First"})");
        // Broken JSON must cost only this person: the import goes on and reports the file as
        // skipped.
        write("people/bad/profile.json", "{not json");
        // The first bullet has an indented continuation line, so the file holds two notes, not
        // three. It also sits in a year folder, unlike the next day file.
        write("journals/2024/2024_01_05.md", "- first\n  more\n\n- second\n");
        // One task with a valid day and time, one whose date 31.02 does not exist, and one plain
        // note with a picture.
        write("journals/2024_01_10.md",
              "- NOW 12.05 9:30 call [work]\n- DONE 31.02 buy <!-- person:ada -->\n"
              "- look ![pic](assets/photo.png)\n");
        write("journals/notes.md", "- not a day\n");
        // The first picture leads to a real asset, the second to a link out of the folder, so just
        // the first may become an attachment.
        write("pages/Ideas.md",
              "- idea one\n- see ![p](./assets/photo.png) and ![x](assets/escape.png)\n");
        write("pages/Ideas sync-conflict.md", "- ignored\n");
        // The explicit size of 21 covers the escaped byte and the 20 characters after it, without
        // the literal's closing null.
        write("assets/photo.png", QByteArray("\x89PNG fake image bytes", 21));
        write("other.txt", "listed only");
        // Lies next to the old folder rather than in it, as the target for the links that must be
        // refused.
        write("secret.txt", "outside the folder", fixture_.dir.path());
        link("link_out", fixture_.dir.filePath("secret.txt"));
        link("assets/escape.png", fixture_.dir.filePath("secret.txt"));
        // Points back at the root, so a walk that followed it would never end.
        link("loop", root_);
        // Opening a FIFO for reading normally blocks until a writer appears, so an import that
        // opened it like a file would hang here.
        ASSERT_EQ(mkfifo(QFile::encodeName(QDir(root_).filePath("fifo")).constData(), 0600), 0);
    }

    // Creates a new importer for each call, so nothing carries over between runs except what is in
    // the database, the preferences and on disk.
    LegacyLocalImportResult import(LegacyImportOptions options = {}) {
        LegacyLocalProfileImporter importer(fixture_.preferences, options);
        return runTask(importer.importIfNeeded(bindings_, root_));
    }
    // The query must return one row with its result named n.
    qint64 count(const QString& sql) {
        return runTask(bindings_->database->connection().run(
            [sql](SqliteConnection& c) { return c.selectOne(sql)->integer(QStringLiteral("n")); }));
    }
    // The manifest is looked up beside the database file, not in the old folder, which a complete
    // import renames.
    Json manifest() const {
        QFile file(QFileInfo(fixture_.databaseFile(kLocalScope))
                       .absoluteDir()
                       .filePath(LegacyLocalProfileImporter::kManifestFile));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return Json::parse(file.readAll().toStdString());
    }
    // The archive is a sibling of the old folder whose name ends in the profile's scope id.
    QString archive() const { return root_ + QStringLiteral(".imported-") + kLocalScope.uuid(); }
    // The same name in the same scope gives the same id, so tests can predict row ids, and a
    // repeated import arrives at the ids it used before.
    QString id(const QString& name) const { return nameBasedUuid(kLocalScope.uuid(), name); }
    // Returns a null string when the page does not exist, which the tests use to show that a page
    // was left out.
    QString pageContent(const QString& pageId) {
        const auto page = runTask(firstOf(bindings_->pagesRepository->watchPage(pageId)));
        return page ? page->content : QString();
    }
    // Comparing the optional with true makes an absent preference count as not imported, the same
    // as a stored false.
    bool imported() const {
        return runTask(fixture_.preferences->readBool(
                   LegacyLocalProfileImporter::importedPreferenceKey(kLocalScope))) == true;
    }
    // Gives the reason of the first entry with this path, or a null string if the path was not
    // skipped, so isEmpty() can serve as the check in either direction.
    static QString reasonFor(const Json& manifest, const std::string& path) {
        for (const auto& entry : manifest["skipped"])
            if (entry["path"] == path) return QString::fromStdString(entry["reason"]);
        return {};
    }

    ScopeEnvironmentFixture fixture_;
    std::shared_ptr<DriftAppBindings> bindings_;
    QString root_;
};

}  // namespace

TEST_F(LegacyImportTest, AFolderImportsOnceWithItsCountsAndManifest) {
    writeFixture();
    // Set before the import, because the permission bits of a new file depend on the mask in force
    // when it is created.
    const ScopedUmask usualMask;
    const auto result = import();
    ASSERT_EQ(result.status, LegacyLocalImportStatus::imported);
    // The 5 notes include the 2 tasks: two notes from the first day and three from the second. The
    // attachments figure is 2 although there is one picture, because it is linked from a journal
    // and from a page.
    const QList<std::pair<QString, qint64>> expected = {
        {"journals", 2}, {"pages", 1},  {"notes", 5},      {"tasks", 2},
        {"people", 1},   {"events", 2}, {"categories", 2}, {"attachments", 2}};
    EXPECT_EQ(result.counts, expected);

    // The rows.
    EXPECT_EQ(count("SELECT count(*) AS n FROM categories"), 2);
    EXPECT_EQ(count("SELECT count(*) AS n FROM people"), 1);
    EXPECT_EQ(count("SELECT count(*) AS n FROM person_events"), 2);
    // The plain notes are "first", "second" and the line with the picture. The two bullets of the
    // page add no rows here; they end up in the page's content.
    EXPECT_EQ(count("SELECT count(*) AS n FROM notes WHERE kind = 'note'"), 3);
    EXPECT_EQ(count("SELECT count(*) AS n FROM notes WHERE kind = 'task'"), 2);
    // One stored picture with two links: a shared asset is not stored once for each use.
    EXPECT_EQ(count("SELECT count(*) AS n FROM attachments"), 1);
    EXPECT_EQ(count("SELECT count(*) AS n FROM attachment_links"), 2);
    const auto day =
        runTask(firstOf(bindings_->journalRepository->watchJournal(QDate(2024, 1, 5))));
    ASSERT_TRUE(day.has_value());
    EXPECT_EQ(day->documentId, id("document:journals/2024/2024_01_05.md"));
    ASSERT_EQ(day->notes.size(), 2);
    // The bullet mark is removed, the continuation line keeps its two spaces, and the blank line
    // after it is not part of the note.
    EXPECT_EQ(day->notes[0].rawContent, QStringLiteral("first\n  more"));
    EXPECT_EQ(day->notes[0].position, 0);
    EXPECT_EQ(day->notes[1].rawContent, QStringLiteral("second"));
    // Positions advance in steps of 1024, so the second note of the day stands at 1024.
    EXPECT_EQ(day->notes[1].position, 1024);
    const auto tasks = runTask(bindings_->tasksRepository->getTasks());
    ASSERT_EQ(tasks.size(), 2);
    for (const auto& task : tasks) {
        if (task.status == RepositoryTaskStatus::active) {
            // 12.05 is read as day and month, with the year taken from the journal day 2024-01-10;
            // 9:30 becomes 09:30.
            EXPECT_EQ(task.scheduledAt, QDateTime(QDate(2024, 5, 12), QTime(9, 30), Qt::UTC));
            EXPECT_EQ(task.scheduledLocalTime, QStringLiteral("09:30"));
            EXPECT_EQ(task.utcOffset, QStringLiteral("+00:00"));
            // The [work] marker in the text is resolved to the imported category's id.
            EXPECT_EQ(task.categoryId, id("category:work"));
        } else {
            // February has no 31st, so the task falls back to the day of its journal.
            EXPECT_EQ(task.scheduledOn, QDate(2024, 1, 10));
            // The person's id is derived from the path of the profile file, not from "ada". The
            // comment in the task still finds that person by the profile's id.
            EXPECT_EQ(task.personId,
                      id("person:" + QDir::toNativeSeparators("people/ada/profile.json")));
        }
    }
    const auto pages = runTask(firstOf(bindings_->pagesRepository->watchPages()));
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0].title, QStringLiteral("Ideas"));
    EXPECT_TRUE(pages[0].content.contains(QStringLiteral("attachment:") +
                                          id("attachment:assets/photo.png")));
    // The refused picture's link stays as it was written, so the user's text is not damaged by the
    // skipped file.
    EXPECT_TRUE(pages[0].content.contains(QStringLiteral("assets/escape.png")));

    // The manifest, which lists the imported files, is the owner's alone like the database.
    EXPECT_EQ(permissionBitsOf(QFileInfo(fixture_.databaseFile(kLocalScope))
                                   .absoluteDir()
                                   .filePath(LegacyLocalProfileImporter::kManifestFile)),
              0600);
    const Json m = manifest();
    EXPECT_EQ(m["schema_version"], 1);
    EXPECT_EQ(m["source"], "local_user");
    EXPECT_EQ(m["destination_scope_uuid"], kLocalScope.uuid().toStdString());
    // Json is nlohmann's ordered_json, which keeps keys in insertion order. This comparison
    // therefore checks the order in which the manifest lists the counts, too.
    std::vector<std::string> keys;
    for (const auto& [key, value] : m["counts"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"journals", "pages", "notes", "tasks", "people",
                                              "events", "categories", "attachments"}));
    EXPECT_EQ(m["id_map"]["category:work"], id("category:work").toStdString());
    EXPECT_EQ(m["id_map"]["category:7"], id("category:7").toStdString());
    // Only the length is checked: a UUID in text form without braces has 36 characters.
    EXPECT_EQ(m["id_map"]["event:ev1"].get<std::string>().size(), 36u);
    // The number after the last colon counts from zero, so :1 is the second bullet of the file.
    EXPECT_EQ(m["id_map"]["note:journals/2024/2024_01_05.md:1"],
              id("note:journals/2024/2024_01_05.md:1").toStdString());
    EXPECT_EQ(m["id_map"]["note:pages/Ideas.md:1"], id("note:pages/Ideas.md:1").toStdString());
    EXPECT_EQ(m["id_map"]["attachment:assets/photo.png"],
              id("attachment:assets/photo.png").toStdString());
    // A person who was not imported must not appear in the id map either.
    EXPECT_FALSE(m["id_map"].contains("person:bad"));
    std::vector<std::string> sources;
    for (const auto& file : m["source_files"]) sources.push_back(file["path"]);
    EXPECT_TRUE(std::is_sorted(sources.begin(), sources.end()));
    EXPECT_NE(std::find(sources.begin(), sources.end(), "assets/photo.png"), sources.end());
    // A file that no import step uses is still listed as a source, which makes the manifest an
    // inventory of the folder and not just of the imported files.
    EXPECT_NE(std::find(sources.begin(), sources.end(), "other.txt"), sources.end());
    for (const char* unread : {"link_out", "assets/escape.png", "fifo", "loop"})
        EXPECT_EQ(std::find(sources.begin(), sources.end(), unread), sources.end()) << unread;
    // SHA-256 has 256 bits, which take 64 hexadecimal digits.
    EXPECT_EQ(m["source_files"][0]["sha256"].get<std::string>().size(), 64u);

    // What was skipped, with its reason.
    EXPECT_EQ(reasonFor(m, "link_out"), QStringLiteral("outside_folder"));
    EXPECT_EQ(reasonFor(m, "assets/escape.png"), QStringLiteral("outside_folder"));
    EXPECT_EQ(reasonFor(m, "fifo"), QStringLiteral("not_regular_file"));
    EXPECT_EQ(reasonFor(m, "loop"), QStringLiteral("link_loop"));
    // Only the presence of a reason is required here, not its wording.
    EXPECT_FALSE(reasonFor(m, "people/bad/profile.json").isEmpty());

    // Moved aside, marked, and not imported again.
    EXPECT_FALSE(QFileInfo::exists(root_));
    EXPECT_TRUE(QFileInfo(archive()).isDir());
    EXPECT_EQ(runTask(fixture_.preferences->readBool(
                  LegacyLocalProfileImporter::importedPreferenceKey(kLocalScope))),
              true);
    // The folder is gone and the preference is set, so this run must report the earlier import and
    // no counts.
    const auto again = import();
    EXPECT_EQ(again.status, LegacyLocalImportStatus::alreadyImported);
    EXPECT_TRUE(again.counts.isEmpty());
}

// A file larger than the cap is skipped and reported; nothing of it is held in memory.
TEST_F(LegacyImportTest, AFileOverTheCapIsSkippedAndReported) {
    write("pages/Small.md", "- small\n");
    // The file has 2 + 200 + 1 = 203 bytes, over the cap of 100 set below, while Small.md has 8.
    write("pages/Large.md", QByteArray("- ") + QByteArray(200, 'x') + "\n");
    LegacyImportOptions options;
    options.maxFileBytes = 100;
    const auto result = import(options);
    ASSERT_EQ(result.status, LegacyLocalImportStatus::imported);
    EXPECT_EQ(result.count("pages"), 1);
    EXPECT_EQ(reasonFor(manifest(), "pages/Large.md"), QStringLiteral("file_too_large"));
}

// Failures of the database or of paused writes stop the import; it runs again next time and
// writes the same rows, without duplicates.
TEST_F(LegacyImportTest, PausedWritesStopTheImportWhichRunsAgainLater) {
    writeFixture();
    // With the write gate paused, the importer's first repository write is refused, although the
    // folder itself is readable.
    runTask(bindings_->database->repositoryWriteGate().pauseAndDrain());
    LegacyLocalProfileImporter importer(fixture_.preferences);
    EXPECT_THROW(runTask(importer.importIfNeeded(bindings_, root_)), RepositoryWritesPaused);
    // After the failure the folder must still be in place and the preference unset; otherwise the
    // next run would find nothing to do.
    EXPECT_TRUE(QFileInfo(root_).isDir());
    EXPECT_EQ(runTask(fixture_.preferences->readBool(
                  LegacyLocalProfileImporter::importedPreferenceKey(kLocalScope))),
              std::nullopt);
    bindings_->database->repositoryWriteGate().resume();
    EXPECT_EQ(import().status, LegacyLocalImportStatus::imported);
    // Five is also the count after a single undisturbed import of this fixture, so the stopped
    // attempt left no duplicates.
    EXPECT_EQ(count("SELECT count(*) AS n FROM notes"), 5);
}

TEST_F(LegacyImportTest, WithoutAFolderThereIsNothingOrItWasDoneBefore) {
    EXPECT_EQ(import().status, LegacyLocalImportStatus::noSource);
    const QString key = LegacyLocalProfileImporter::importedPreferenceKey(kLocalScope);
    // The preference stays unset, so an old folder that turns up later can still be imported.
    EXPECT_EQ(runTask(fixture_.preferences->readBool(key)), std::nullopt);
    // An import interrupted after the rename left the archive and the manifest.
    QDir().mkpath(archive());
    // Goes beside the database, where the importer keeps its manifest. An empty object is enough
    // here, so the check does not depend on the manifest's entries.
    write(LegacyLocalProfileImporter::kManifestFile, "{}",
          QFileInfo(fixture_.databaseFile(kLocalScope)).absolutePath());
    EXPECT_EQ(import().status, LegacyLocalImportStatus::alreadyImported);
    // The interrupted run never set the preference; this run makes up for it.
    EXPECT_EQ(runTask(fixture_.preferences->readBool(key)), true);
}

TEST_F(LegacyImportTest, AFolderBesideItsArchiveIsRefused) {
    // With both the folder and the archive present, the final rename would have no free name.
    write("pages/A.md", "- a\n");
    QDir().mkpath(archive());
    LegacyLocalProfileImporter importer(fixture_.preferences);
    try {
        runTask(importer.importIfNeeded(bindings_, root_));
        ADD_FAILURE() << "imported";
    } catch (const LegacyLocalImportException& error) {
        EXPECT_EQ(error.code(), QStringLiteral("archive_collision"));
        EXPECT_EQ(error.message(), QStringLiteral("LegacyLocalImportException(archive_collision)"));
    }
    // The collision must be noticed before the first document is written, so a refused import
    // leaves the database as it was.
    EXPECT_EQ(count("SELECT count(*) AS n FROM documents"), 0);
}

TEST_F(LegacyImportTest, AnEmptyFolderImportsWithZeroCounts) {
    // The folder exists but is empty, which counts as a source; a missing folder gives noSource
    // instead.
    QDir().mkpath(root_);
    const auto result = import();
    EXPECT_EQ(result.status, LegacyLocalImportStatus::imported);
    for (const auto& [key, value] : result.counts) EXPECT_EQ(value, 0) << key.toStdString();
    const Json m = manifest();
    EXPECT_TRUE(m["id_map"].empty());
    EXPECT_TRUE(m["source_files"].empty());
    // Even an import without content counts as complete and moves the folder aside.
    EXPECT_TRUE(QFileInfo(archive()).isDir());
}

// The local opener runs the import exactly once per profile.
TEST(LegacyImportThroughOpenerTest, TheLocalOpenerImportsOnce) {
    // Uses a fixture of its own instead of LegacyImportTest, whose SetUp would already have opened
    // the same profile.
    ScopeEnvironmentFixture fixture;
    const QString root = fixture.legacyFolder();
    QDir().mkpath(root + "/pages");
    QFile page(root + "/pages/Hello.md");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("- hello\n");
    // Closed by hand, so the text is on disk before the opener reads it.
    page.close();
    auto container = runTask(openLocalProfile(kLocalScope, fixture.environment()));
    EXPECT_EQ(runTask(firstOf(container->bindings->pagesRepository->watchPages())).size(), 1);
    runTask(container->close());
    EXPECT_FALSE(QFileInfo::exists(root));
    // A folder that appears again later is not imported a second time.
    QDir().mkpath(root + "/pages");
    auto again = runTask(openLocalProfile(kLocalScope, fixture.environment()));
    // The folder is still there, which shows that the second opening neither imported it nor moved
    // it aside.
    EXPECT_TRUE(QFileInfo::exists(root));
    runTask(again->close());
}

// A file that cannot be read (here: its permission bits) is left out with its reason, and the
// profile opens with everything else. The import stays incomplete: the next opening, once the
// file can be read, brings in what was left out, and only that, so the user's edits in between
// stay as they are.
TEST_F(LegacyImportTest, AnUnreadableFileIsLeftOutAndTheNextOpeningBringsItIn) {
    // Two pages link to the same picture. One stays untouched and the other is edited by the user
    // between the two runs, so the second run has to treat them differently.
    write("pages/Readable.md", "- see ![p](assets/pic.png)\n");
    write("pages/Edited.md", "- also ![p](assets/pic.png)\n");
    write("pages/Locked.md", "- locked page\n");
    write("journals/2024_01_05.md", "- a day\n");
    write("assets/pic.png", QByteArray("\x89PNG picture", 12));
    const QString locked = QDir(root_).filePath("pages/Locked.md");
    const QString picture = QDir(root_).filePath("assets/pic.png");
    {
        // Permission bits do not hold back a privileged process, so the test first makes sure that
        // they are enforced; otherwise the locked files would simply be read.
        ScopedPermissionChecks checks;
        ASSERT_TRUE(checks.active());
        ASSERT_TRUE(setPermissionBits(locked, 0));
        ASSERT_TRUE(setPermissionBits(picture, 0));
        const auto result = import();
        ASSERT_EQ(result.status, LegacyLocalImportStatus::imported);
        // Two of the three pages come in. The picture could not be read, so no attachment is
        // counted even though both pages link to it.
        EXPECT_EQ(result.count("pages"), 2);
        EXPECT_EQ(result.count("journals"), 1);
        EXPECT_EQ(result.count("attachments"), 0);
    }
    const Json first = manifest();
    EXPECT_EQ(reasonFor(first, "pages/Locked.md"), QStringLiteral("unreadable"));
    EXPECT_EQ(reasonFor(first, "assets/pic.png"), QStringLiteral("unreadable"));
    // Not complete: the folder stays and the profile is not marked.
    EXPECT_TRUE(QFileInfo(root_).isDir());
    EXPECT_FALSE(QFileInfo::exists(archive()));
    EXPECT_FALSE(imported());
    EXPECT_EQ(pageContent(id("document:pages/Locked.md")), QString());

    // The user edits a page and a note meanwhile.
    const QString editedId = id("document:pages/Edited.md");
    auto edited = runTask(firstOf(bindings_->pagesRepository->watchPage(editedId)));
    ASSERT_TRUE(edited.has_value());
    // Keeps the old relative link on purpose: a second run that rewrote links in edited pages
    // would change this text and be caught below.
    edited->content = PageContent::fromText(QStringLiteral("my own text ![p](assets/pic.png)"));
    runTask(bindings_->pagesRepository->savePage(*edited));
    const auto day =
        runTask(firstOf(bindings_->journalRepository->watchJournal(QDate(2024, 1, 5))));
    ASSERT_TRUE(day.has_value());
    ASSERT_EQ(day->notes.size(), 1);
    // Reuses the id, position and creation time of the stored note, so the save changes that
    // note's text instead of adding another note.
    JournalNoteRecord note;
    note.id = day->notes[0].id;
    note.documentId = day->documentId;
    note.rawContent = QStringLiteral("my own note");
    note.position = day->notes[0].position;
    note.createdAt = day->notes[0].createdAt;
    runTask(bindings_->journalRepository->saveNote(QDate(2024, 1, 5), note));

    // The files can be read again; the next opening completes the import.
    ASSERT_TRUE(setPermissionBits(locked, 0644));
    ASSERT_TRUE(setPermissionBits(picture, 0644));
    const auto again = import();
    ASSERT_EQ(again.status, LegacyLocalImportStatus::imported);
    // The count covers what is in the profile from this folder, not just the newcomer: the two
    // earlier pages and the one that was locked.
    EXPECT_EQ(again.count("pages"), 3);
    EXPECT_TRUE(imported());
    EXPECT_TRUE(QFileInfo(archive()).isDir());
    const Json second = manifest();
    EXPECT_TRUE(reasonFor(second, "pages/Locked.md").isEmpty());
    // The page gets the id it would have had in the first run, since that depends on its path and
    // not on when it is imported.
    EXPECT_EQ(second["id_map"]["document:pages/Locked.md"],
              id("document:pages/Locked.md").toStdString());
    EXPECT_EQ(PageContent::plainText(pageContent(id("document:pages/Locked.md"))),
              QStringLiteral("locked page"));
    // The picture is linked to both pages; the untouched page now shows it, the edited one
    // keeps the user's text.
    const QString pictureId = id("attachment:assets/pic.png");
    // The first run had no attachment to point to, so the relative link was kept then; now the
    // picture exists and the link leads to it.
    EXPECT_EQ(PageContent::plainText(pageContent(id("document:pages/Readable.md"))),
              QStringLiteral("see ![p](attachment:") + pictureId + QStringLiteral(")"));
    EXPECT_EQ(PageContent::plainText(pageContent(editedId)),
              QStringLiteral("my own text ![p](assets/pic.png)"));
    // The edited page is linked to the picture as well, although its text was not touched.
    EXPECT_EQ(count("SELECT count(*) AS n FROM attachment_links"), 2);
    const auto after =
        runTask(firstOf(bindings_->journalRepository->watchJournal(QDate(2024, 1, 5))));
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->notes.size(), 1);
    // The day was imported in the first run, so the second must not put the file's "a day" back
    // over the user's text.
    EXPECT_EQ(after->notes[0].rawContent, QStringLiteral("my own note"));
}

// A folder that cannot be listed is reported and its files are brought in by a later opening.
TEST_F(LegacyImportTest, AFolderThatCannotBeListedIsReportedAndTriedAgain) {
    write("journals/2023/2023_12_31.md", "- last day\n");
    write("journals/2024_01_05.md", "- a day\n");
    write("categories.json", R"({"categories": [{"id": "work", "name": "Work"}]})");
    const QString folder = QDir(root_).filePath("journals/2023");
    {
        ScopedPermissionChecks checks;
        ASSERT_TRUE(checks.active());
        // Without permissions on the folder its files cannot even be discovered, so the skip entry
        // below names the folder and not the day file.
        ASSERT_TRUE(setPermissionBits(folder, 0));
        const auto result = import();
        ASSERT_EQ(result.status, LegacyLocalImportStatus::imported);
        EXPECT_EQ(result.count("journals"), 1);
        EXPECT_EQ(result.count("categories"), 1);
    }
    // Restored at once: the second import has to be able to enter the folder.
    ASSERT_TRUE(setPermissionBits(folder, 0755));
    EXPECT_EQ(reasonFor(manifest(), "journals/2023"), QStringLiteral("unlistable"));
    EXPECT_FALSE(imported());
    EXPECT_TRUE(QFileInfo(root_).isDir());
    EXPECT_FALSE(runTask(firstOf(bindings_->journalRepository->watchJournal(QDate(2023, 12, 31))))
                     .has_value());

    const auto again = import();
    ASSERT_EQ(again.status, LegacyLocalImportStatus::imported);
    // Counts the day from the first run together with the one that was hidden in the folder.
    EXPECT_EQ(again.count("journals"), 2);
    EXPECT_TRUE(imported());
    const auto day =
        runTask(firstOf(bindings_->journalRepository->watchJournal(QDate(2023, 12, 31))));
    ASSERT_TRUE(day.has_value());
    ASSERT_EQ(day->notes.size(), 1);
    EXPECT_EQ(day->notes[0].rawContent, QStringLiteral("last day"));
    // The category and the first day were already stored, so running over the same files again
    // must not add them twice.
    EXPECT_EQ(count("SELECT count(*) AS n FROM categories"), 1);
    EXPECT_EQ(count("SELECT count(*) AS n FROM notes"), 2);
}

// The opener does not fail on a file it cannot read: the user gets into the profile.
TEST(LegacyImportThroughOpenerTest, AnUnreadableFileDoesNotKeepTheProfileShut) {
    ScopeEnvironmentFixture fixture;
    const QString root = fixture.legacyFolder();
    QDir().mkpath(root + "/pages");
    for (const char* name : {"/pages/Hello.md", "/pages/Locked.md"}) {
        QFile page(root + name);
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("- hello\n");
    }
    std::shared_ptr<AppDependencyContainer> container;
    {
        ScopedPermissionChecks checks;
        ASSERT_TRUE(checks.active());
        // Locks one of two pages with the same text, so the title alone tells which of them came
        // in.
        ASSERT_TRUE(setPermissionBits(root + "/pages/Locked.md", 0));
        container = runTask(openLocalProfile(kLocalScope, fixture.environment()));
    }
    ASSERT_TRUE(setPermissionBits(root + "/pages/Locked.md", 0644));
    ASSERT_NE(container, nullptr);
    const auto pages = runTask(firstOf(container->bindings->pagesRepository->watchPages()));
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0].title, QStringLiteral("Hello"));
    runTask(container->close());
    // One file was left out, so the folder has to stay where it is for a later opening.
    EXPECT_TRUE(QFileInfo::exists(root));
}

// Only whole link targets that name an imported asset are rewritten; the same path inside a
// longer target or in the text stays as it is.
TEST_F(LegacyImportTest, OnlyWholeLinkTargetsAreRewritten) {
    write("assets/x.png", QByteArray("\x89PNG x", 6));
    // The name begins with the complete name of the real asset, so a plain text replacement of
    // assets/x.png would also damage links to this file.
    write("assets/x.png.bak", "backup");
    // The first bullet holds three spellings that lead to the asset, one of them with a query and
    // a fragment. The other two hold near misses: plain text, a longer folder name, a longer file
    // name and another parent folder.
    write("pages/Links.md",
          "- ![a](../assets/x.png) ![b](./assets/x.png?v=1#top) ![c](assets/x.png)\n"
          "- text assets/x.png and myassets/x.png.bak ![d](myassets/x.png.bak)\n"
          "- [e](assets/x.png.bak) [f](other/assets/x.png)\n");
    ASSERT_EQ(import().status, LegacyLocalImportStatus::imported);
    const QString target = QStringLiteral("attachment:") + id("attachment:assets/x.png");
    // The query and fragment disappear with the rewritten target. arg() fills each %1 with the
    // same value, and the page's plain text separates former bullets with a blank line.
    EXPECT_EQ(PageContent::plainText(pageContent(id("document:pages/Links.md"))),
              QStringLiteral("![a](%1) ![b](%1) ![c](%1)\n\n"
                             "text assets/x.png and myassets/x.png.bak ![d](myassets/x.png.bak)\n\n"
                             "[e](assets/x.png.bak) [f](other/assets/x.png)")
                  .arg(target));
}

// An order that no position can hold leaves its category out with the reason, like an order
// that is no number; the other categories come in.
TEST_F(LegacyImportTest, ACategoryOrderBeyondAnyPositionLeavesItsCategoryOut) {
    // 18446744073709551615 is 2^64 - 1, about twice the largest signed 64-bit value. The order 2.5
    // is a usable number although it is not whole, while "3" is a string and therefore refused.
    write("categories.json",
          R"({"categories": [{"id": "far", "name": "Far", "order": 1e300},
                             {"id": "below", "name": "Below", "order": -1e300},
                             {"id": "big", "name": "Big", "order": 18446744073709551615},
                             {"id": "half", "name": "Half", "order": 2.5},
                             {"id": "text", "name": "Text", "order": "3"}]})");
    const auto result = import();
    ASSERT_EQ(result.status, LegacyLocalImportStatus::imported);
    EXPECT_EQ(result.count("categories"), 1);
    EXPECT_EQ(count("SELECT count(*) AS n FROM categories WHERE name = 'Half'"), 1);
    const Json m = manifest();
    // The part after # is the entry's index in the array, counted from zero. Index 3 is missing
    // from the list because it is "Half", the category that came in.
    for (const char* path :
         {"categories.json#0", "categories.json#1", "categories.json#2", "categories.json#4"}) {
        EXPECT_FALSE(reasonFor(m, path).isEmpty()) << path;
    }
}

// A task whose time names no time of the day comes in on its date without a time, as one whose
// date names no day comes in on its journal day: the note is never left out for it.
TEST_F(LegacyImportTest, ATaskTimeThatNamesNoTimeOfTheDayLeavesTheTaskWithoutATime) {
    // 24:00 is refused like 25:00, even though it is sometimes written for midnight, and 9:75
    // fails on its minutes.
    const QStringList lines = {QStringLiteral("NOW 12.05 25:00 call"),
                               QStringLiteral("NOW 13.05 9:75 write"),
                               QStringLiteral("DONE 14.05 24:00 read")};
    // The join puts a bullet mark before the second and third lines; the first gets its own in
    // front.
    write("journals/2024_01_10.md", ("- " + lines.join(QStringLiteral("\n- ")) + "\n").toUtf8());
    const auto result = import();
    ASSERT_EQ(result.status, LegacyLocalImportStatus::imported);
    EXPECT_EQ(result.count("tasks"), 3);
    // Losing the time is not reported as a skip, since the task itself was imported.
    EXPECT_TRUE(manifest()["skipped"].empty()) << manifest()["skipped"].dump();
    const auto tasks = runTask(bindings_->tasksRepository->getTasks());
    ASSERT_EQ(tasks.size(), 3);
    // The dates run from 12 to 14 May in the order of lines, so day - 12 is the index: day 13
    // checks lines[1].
    for (int day = 12; day <= 14; ++day) {
        const auto task = std::find_if(tasks.begin(), tasks.end(), [&](const auto& task) {
            return task.rawContent == lines[day - 12];
        });
        ASSERT_NE(task, tasks.end()) << lines[day - 12].toStdString();
        EXPECT_EQ(task->scheduledOn, QDate(2024, 5, day));
        // The three time fields go together: a time that cannot be used must not leave a local
        // time or an offset behind.
        EXPECT_FALSE(task->scheduledAt.has_value());
        EXPECT_FALSE(task->scheduledLocalTime.has_value());
        EXPECT_FALSE(task->utcOffset.has_value());
    }
}

// A day file whose name comes to no day a journal holds is left out as a whole with its reason
// and is not counted as a day; one that rolls over into a real day comes in on it.
TEST_F(LegacyImportTest, ADayFileNamingNoDayIsLeftOutAndNotCounted) {
    // There is no year 0; 32 December 9999 would roll over into the year 10000; month 0 of year 1
    // would roll back into December of the year before. None of them is a day a journal holds.
    const char* const unnamed[] = {"journals/0000_01_01.md", "journals/9999_12_32.md",
                                   "journals/0001_00_01.md"};
    for (const char* path : unnamed) write(path, "- lost day\n");
    // February 2024 has 29 days, so the 30th rolls over to 1 March, where the note is looked up
    // below.
    write("journals/2024_02_30.md", "- rolled over\n");
    const auto result = import();
    ASSERT_EQ(result.status, LegacyLocalImportStatus::imported);
    EXPECT_EQ(result.count("journals"), 1);
    EXPECT_EQ(result.count("notes"), 1);
    const Json m = manifest();
    for (const char* path : unnamed)
        EXPECT_EQ(reasonFor(m, path), QStringLiteral("invalid_date")) << path;
    // There are exactly as many skip entries as bad files, so the rolled-over day is not reported
    // as skipped.
    EXPECT_EQ(m["skipped"].size(), std::size(unnamed));
    EXPECT_EQ(count("SELECT count(*) AS n FROM notes"), 1);
    const auto day =
        runTask(firstOf(bindings_->journalRepository->watchJournal(QDate(2024, 3, 1))));
    ASSERT_TRUE(day.has_value());
    ASSERT_EQ(day->notes.size(), 1);
    EXPECT_EQ(day->notes[0].rawContent, QStringLiteral("rolled over"));
}

// A day or page that an editor saved as UTF-16 (Windows Notepad's "Unicode") comes in with its
// text, told by its byte order mark, as one saved as UTF-8 with or without a mark does.
TEST_F(LegacyImportTest, DaysAndPagesSavedAsUtf16ComeInWithTheirText) {
    // The Cyrillic letters take more than one byte in UTF-8 and are not ASCII in UTF-16, so a
    // wrong guess at the encoding would show in the text.
    const QString text = QStringLiteral("- Привет, world\n- второй\n");
    // The flag is needed because QStringEncoder writes no byte order mark by default, and the
    // importer recognises UTF-16 by that mark.
    const auto utf16 = [&](QStringConverter::Encoding encoding) {
        QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
        return QByteArray(encoder(text));
    };
    write("journals/2024_01_05.md", utf16(QStringConverter::Utf16LE));
    write("journals/2024_01_06.md", utf16(QStringConverter::Utf16BE));
    // The three bytes are the UTF-8 byte order mark. It must not end up in the text, or the first
    // bullet would not be recognised.
    write("journals/2024_01_07.md", "\xEF\xBB\xBF" + text.toUtf8());
    write("pages/Notepad.md", utf16(QStringConverter::Utf16LE));
    ASSERT_EQ(import().status, LegacyLocalImportStatus::imported);
    // The same two notes are expected from little-endian UTF-16 on the 5th, big-endian on the 6th
    // and UTF-8 with a mark on the 7th.
    for (int day = 5; day <= 7; ++day) {
        const auto journal =
            runTask(firstOf(bindings_->journalRepository->watchJournal(QDate(2024, 1, day))));
        ASSERT_TRUE(journal.has_value()) << day;
        ASSERT_EQ(journal->notes.size(), 2) << day;
        EXPECT_EQ(journal->notes[0].rawContent, QStringLiteral("Привет, world")) << day;
        EXPECT_EQ(journal->notes[1].rawContent, QStringLiteral("второй")) << day;
    }
    EXPECT_EQ(PageContent::plainText(pageContent(id("document:pages/Notepad.md"))),
              QStringLiteral("Привет, world\n\nвторой"));
}

// An important date that names no day (a thirteenth month, 29 February of a common year, a year
// past 9999) is left out with its reason; the person comes in with the other dates, and so do
// the person's events.
TEST_F(LegacyImportTest, AnImportantDateNamingNoDayIsLeftOutAndThePersonComesIn) {
    // The "Leap" and "Wedding" dates share day and month and differ in the year: 2023 has no 29
    // February, while 2024 has one.
    write("people/ada/profile.json",
          R"({"id": "ada", "displayName": "Ada", "importantDates": [
                {"id": "a", "label": "Odd", "day": 32, "month": 13},
                {"id": "b", "label": "Leap", "day": 29, "month": 2, "year": 2023},
                {"id": "c", "label": "Far", "day": 1, "month": 2, "year": 99999},
                {"id": "d", "label": "Wedding", "day": 29, "month": 2, "year": 2024}]})");
    write("people/ada/events/e1.json",
          R"({"id": "ev1", "personId": "ada", "occurredOn": "2024-01-02", "title": "Met"})");
    const auto result = import();
    ASSERT_EQ(result.status, LegacyLocalImportStatus::imported);
    EXPECT_EQ(result.count("people"), 1);
    EXPECT_EQ(result.count("events"), 1);
    const Json m = manifest();
    // An entry inside a file is reported by the file's path, then #, the name of the array and the
    // index counted from zero.
    for (const char* path :
         {"people/ada/profile.json#importantDates/0", "people/ada/profile.json#importantDates/1",
          "people/ada/profile.json#importantDates/2"}) {
        EXPECT_EQ(reasonFor(m, path), QStringLiteral("invalid_date")) << path;
    }
    // The three dates are the whole list: neither the person nor the event may be reported as
    // skipped because of them.
    EXPECT_EQ(m["skipped"].size(), 3u) << m["skipped"].dump();
    const auto person = runTask(firstOf(bindings_->peopleRepository->watchPerson(
        id("person:" + QDir::toNativeSeparators("people/ada/profile.json")))));
    ASSERT_TRUE(person.has_value());
    ASSERT_EQ(person->importantDates.size(), 1);
    EXPECT_EQ(person->importantDates[0].label, QStringLiteral("Wedding"));
    EXPECT_EQ(person->importantDates[0].day, 29);
    EXPECT_EQ(person->importantDates[0].year, 2024);
    EXPECT_EQ(count("SELECT count(*) AS n FROM person_events"), 1);
}

// Pages whose titles another page holds already (a title differing in case only, a page of the
// same name in a folder under pages) come in under the first free numbered form of the title,
// as the app gives a page that meets a taken title; none is left out.
TEST_F(LegacyImportTest, PagesOfATakenTitleComeInUnderAFreeNumberedTitle) {
    // Ideas.md and ideas.md are two files only where file names are case-sensitive; elsewhere the
    // second write would replace the first.
    write("pages/Ideas.md", "- one\n");
    write("pages/ideas.md", "- two ![p](assets/p.png)\n");
    write("pages/sub/Ideas.md", "- three\n");
    write("assets/p.png", QByteArray("\x89PNG p", 6));
    const auto result = import();
    ASSERT_EQ(result.status, LegacyLocalImportStatus::imported);
    EXPECT_EQ(result.count("pages"), 3);
    EXPECT_TRUE(manifest()["skipped"].empty()) << manifest()["skipped"].dump();
    // The first page keeps its title. "ideas" differs from it only in case and becomes "ideas (2)"
    // with its own spelling; the page in sub finds 2 taken as well and becomes "Ideas (3)".
    const struct {
        const char* file;
        QString title;
        QString text;
    } expected[] = {
        {"pages/Ideas.md", QStringLiteral("Ideas"), QStringLiteral("one")},
        {"pages/ideas.md", QStringLiteral("ideas (2)"),
         QStringLiteral("two ![p](attachment:") + id("attachment:assets/p.png") +
             QStringLiteral(")")},
        {"pages/sub/Ideas.md", QStringLiteral("Ideas (3)"), QStringLiteral("three")},
    };
    // Looks each page up by the id derived from its file path, which the numbering of the title
    // does not change.
    for (const auto& page : expected) {
        const auto stored = runTask(firstOf(bindings_->pagesRepository->watchPage(
            id(QStringLiteral("document:") + QString::fromLatin1(page.file)))));
        ASSERT_TRUE(stored.has_value()) << page.file;
        EXPECT_EQ(stored->title, page.title) << page.file;
        // Link rewriting has to work for a renamed page too, as the second page with its picture
        // shows.
        EXPECT_EQ(PageContent::plainText(stored->content), page.text) << page.file;
    }
}

// Categories whose names differ only in case or spacing are one category: the later one's tasks
// go under the first, and the profile opens (the refused name kept it shut, the import failing
// at every opening).
TEST(LegacyImportThroughOpenerTest, CategoriesOfOneNameBecomeOneAndTheProfileOpens) {
    ScopeEnvironmentFixture fixture;
    const QString root = fixture.legacyFolder();
    QDir().mkpath(root + "/journals");
    const auto write = [&](const QString& relative, const QByteArray& bytes) {
        QFile file(root + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // " work " equals "Work" once spaces are trimmed and case is ignored, so w2 has to merge into
    // w1, while "Home" stays separate.
    write("/categories.json",
          R"({"categories": [{"id": "w1", "name": "Work", "order": 1},
                             {"id": "w2", "name": " work ", "order": 2},
                             {"id": "h", "name": "Home", "order": 3}]})");
    // One task for each category id in the source, including w2, which gets no category of its
    // own.
    write("/journals/2024_01_10.md", "- NOW call [w1]\n- NOW write [w2]\n- NOW cook [h]\n");
    const auto container = runTask(openLocalProfile(kLocalScope, fixture.environment()));
    ASSERT_NE(container, nullptr);
    const auto categories =
        runTask(firstOf(container->bindings->categoriesRepository->watchCategories()));
    // The surviving category keeps the first spelling, "Work", and the list follows the order
    // values 1 and 3.
    ASSERT_EQ(categories.size(), 2);
    EXPECT_EQ(categories[0].name, QStringLiteral("Work"));
    EXPECT_EQ(categories[1].name, QStringLiteral("Home"));
    // A task without a category, or one missing from the map, yields an empty optional, which
    // equals no category id, so the comparisons below would fail.
    QHash<QString, std::optional<QString>> categoryOf;
    for (const auto& task : runTask(container->bindings->tasksRepository->getTasks()))
        categoryOf.insert(task.rawContent, task.categoryId);
    EXPECT_EQ(categoryOf.value(QStringLiteral("NOW call [w1]")), categories[0].id);
    // The text still says [w2], but the stored category is that of w1: the merge changes the
    // reference and not what the user wrote.
    EXPECT_EQ(categoryOf.value(QStringLiteral("NOW write [w2]")), categories[0].id);
    EXPECT_EQ(categoryOf.value(QStringLiteral("NOW cook [h]")), categories[1].id);
    runTask(container->close());
    EXPECT_FALSE(QFileInfo::exists(root));  // imported and moved aside
}
