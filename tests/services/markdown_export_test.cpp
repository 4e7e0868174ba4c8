// The Markdown export over real scope databases: what the snapshot keeps, what the archive
// holds (read back with libzip), and how attachments that cannot be verified are reported.

#include "services/markdown_export.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <map>

#include "data/database/sqlite_connection.h"
#include "data/repositories/drift_export_source.h"
#include "services/markdown_archive.h"
#include "support/attachment_fixture.h"
#include "support/permission_checks.h"
#include "support/shared_page_editor_fixture.h"
#include "support/store_fixture.h"
#include "utils/errors.h"
#include "utils/format_error.h"

using namespace vellumby;
using namespace vellumby::test;
using Json = nlohmann::ordered_json;

namespace {

// The kind is doubled to start the first group and the number fills the last one: uuid('a', 1) is
// aa000000-0000-4000-8000-000000000001. The kind has to be a hexadecimal digit for the result to
// be a UUID.
QString uuid(char kind, int n) {
    return QString(2, QLatin1Char(kind)) + QStringLiteral("000000-0000-4000-8000-") +
           QStringLiteral("%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Gives the hash as lower-case hexadecimal text, the form the attachment rows below store.
QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The entries of a ZIP archive file, in archive order.
std::vector<std::pair<std::string, QByteArray>> unzip(const QString& archive) {
    std::vector<std::pair<std::string, QByteArray>> entries;
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
    EXPECT_NE(zip, nullptr) << archive.toStdString();
    // The expectation above does not stop the function, so a missing archive leaves here with an
    // empty list instead of reading through a null handle.
    if (!zip) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(zip, zip_uint64_t(i), 0, &stat);
        // The buffer starts uninitialized and is filled by the read below. Folder entries have
        // size 0, skip the read and give empty bytes.
        QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
        if (stat.size > 0) {
            zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(i), 0);
            zip_fread(file, bytes.data(), stat.size);
            zip_fclose(file);
        }
        entries.emplace_back(stat.name, bytes);
    }
    zip_close(zip);
    return entries;
}

std::vector<std::string> namesOf(const std::vector<std::pair<std::string, QByteArray>>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.first);
    return names;
}

// A missing entry is recorded as a failure but the test goes on with empty text, so a JSON parse
// of that result will throw as well.
QString entryText(const std::vector<std::pair<std::string, QByteArray>>& entries,
                  const std::string& name) {
    for (const auto& [each, bytes] : entries) {
        if (each == name) return QString::fromUtf8(bytes);
    }
    ADD_FAILURE() << "no entry " << name;
    return {};
}

// A scope database with content rows written as they are stored, and blobs to read.
class ExportTest : public ::testing::TestWithParam<bool> {
protected:
    // The test parameter picks the scope: true is an account, false the local profile. The store
    // fixture is built from the same value.
    bool account() const { return GetParam(); }

    // The statement and its arguments are captured by copy, since the lambda is handed to the
    // database's worker.
    void sql(const QString& statement, SqlArgs args = {}) {
        onWorker(*f.database,
                 [statement, args](SqliteConnection& c) { c.execute(statement, args); });
    }
    // A null date or title is stored as SQL NULL, which is how a journal day has no title and a
    // page no date. The fixed times 1000 and 2000 reappear in the front matter that the tests
    // compare.
    void document(const QString& id, const char* type, const char* date, const char* title,
                  const QString& content = {}) {
        sql("INSERT INTO documents (id, document_type, journal_date, title, title_key, content, "
            "created_at, updated_at, deleted_at, server_version, local_revision) "
            "VALUES (?, ?, ?, ?, ?, ?, 1000, 2000, NULL, 1, 0)",
            {id, type, date ? SqlValue(date) : SqlValue(), title ? SqlValue(title) : SqlValue(),
             title ? SqlValue(QString::fromUtf8(title).toLower()) : SqlValue(), content});
    }
    // The status decides the kind: with one the row is a task, without one it is a plain note
    // whose task_status is NULL.
    void note(const QString& id, const QString& document, const QString& raw, int position,
              const char* status = nullptr) {
        sql("INSERT INTO notes (id, document_id, raw_content, kind, task_status, "
            "has_explicit_time, "
            "position, created_at, updated_at, server_version, local_revision) "
            "VALUES (?, ?, ?, ?, ?, 0, ?, 1000, 2000, 1, 0)",
            {id, document, raw, status ? "task" : "note", status ? SqlValue(status) : SqlValue(),
             position});
    }
    void attachment(const QString& id, const QByteArray& bytes, const char* kind,
                    const QString& name, bool corrupt = false) {
        sql("INSERT INTO attachments (id, content_hash, original_name, kind, size_bytes, "
            "created_at, server_version) VALUES (?, ?, ?, ?, ?, 1000, 1)",
            {id, sha256(bytes), name, kind, qint64(bytes.size())});
        // The row always carries the hash and size of the intended bytes. A corrupt blob has the
        // same length, for example seven x for "damaged", so its size matches and only its hash
        // gives it away.
        blobs[id] = corrupt ? QByteArray(bytes.size(), 'x') : bytes;
    }
    void link(const QString& id, const QString& attachmentId, const char* parentType,
              const QString& parentId, int position) {
        sql("INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, position, "
            "created_at, server_version) VALUES (?, ?, ?, ?, ?, 1000, 1)",
            {id, attachmentId, parentType, parentId, position});
    }

    // The reader passed to the export uses this fixture's members, so the exporter must not
    // outlive the test. The fixed clock yields the export time 2026-12-14T09:30:05.120Z that the
    // tests expect.
    MarkdownExport makeExport() {
        auto clock = std::make_shared<FixedClock>(
            QDateTime(QDate(2026, 12, 14), QTime(9, 30, 5, 120), QTimeZone::utc()),
            QTimeZone::utc());
        return MarkdownExport(
            std::make_shared<DriftExportSource>(f.store),
            [this](AttachmentRecord record) -> QCoro::Task<QString> {
                // Counted before the lookup, so reads that fail are included.
                ++reads;
                const auto found = blobs.find(record.id);
                if (found == blobs.end()) throw StateError(QStringLiteral("local_blob_missing"));
                // The copy's path depends only on the attachment's id, which lets a test overwrite
                // the file after the export has checked it.
                const QString file = copies.filePath(record.id);
                writeFile(file, found->second);
                co_return file;
            },
            clock);
    }
    // The archive's file, in a folder of its own.
    QString target() const { return out.filePath(QStringLiteral("export.zip")); }
    // Everything in the archive's folder.
    QStringList outFolder() const {
        // Hidden files are listed too, so a temporary file left beside the archive would show up.
        return QDir(out.path())
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    StoreFixture f{GetParam()};
    std::map<QString, QByteArray> blobs;
    QTemporaryDir copies;
    QTemporaryDir out;
    int reads = 0;
};

TEST_P(ExportTest, AnEmptyScopeGivesTheFoldersDataAndAReadme) {
    MarkdownExport exporter = makeExport();
    std::vector<std::pair<int, int>> progress;
    const MarkdownExportResult result = runTask(
        exporter.build(target(), [&](int done, int total) { progress.emplace_back(done, total); }));
    EXPECT_EQ(result.file, target());
    EXPECT_EQ(outFolder(), QStringList{QStringLiteral("export.zip")});
    const auto entries = unzip(result.file);
    // The four folders have entries of their own, so they exist even when nothing is in them.
    EXPECT_EQ(namesOf(entries), (std::vector<std::string>{"journal/", "pages/", "people/",
                                                          "assets/", "data.json", "README.md"}));
    // Progress is reported once even without attachments, so a caller sees a finished state of 0
    // out of 0.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 0}}));
    const Json data = Json::parse(entryText(entries, "data.json").toStdString());
    EXPECT_EQ(data["format"], "tessmark-markdown");
    EXPECT_EQ(data["exported_at"], "2026-12-14T09:30:05.120Z");
    // The table of shared pages is part of the data in an account scope only.
    EXPECT_EQ(data["tables"].contains("shared_page_cache"), account());
    const QString readme = entryText(entries, "README.md");
    EXPECT_TRUE(readme.startsWith("# Tessmark export\n\n2026-12-14T09:30:05.120Z\n\n"));
    EXPECT_FALSE(readme.contains("## Missing attachments"));
}

// The archive holds the whole journal: with a usual desktop's file-creation mask it is still
// the owner's alone, as the app's other files are.
TEST_P(ExportTest, TheArchiveIsTheOwnersAlone) {
    const ScopedUmask usualMask;
    MarkdownExport exporter = makeExport();
    const MarkdownExportResult result = runTask(exporter.build(target()));
    EXPECT_EQ(permissionBitsOf(result.file), 0600);
}

TEST_P(ExportTest, OrphansAreLeftOutAndAttachmentsAreVerified) {
    const QString day = uuid('d', 1);
    const QString page = uuid('d', 2);
    const QString gone = uuid('d', 3);
    document(day, "journal", "2026-03-05", nullptr, "Morning");
    // The colon and the slash in the title are not allowed in the file name, but the README has to
    // show the title unchanged. The content embeds one attachment that will verify and one that
    // will not.
    document(page, "page", nullptr, "Trips: 2026/spring",
             QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":)"
                            R"([{"insert":{"source":"attachment:%1","_type":"image",)"
                            R"("_inline":false}},{"insert":"\n"},)"
                            R"({"insert":{"source":"attachment:%2","_type":"image",)"
                            R"("_inline":false}},{"insert":"\n"}]})")
                 .arg(uuid('a', 1), uuid('a', 2)));
    document(gone, "journal", "2026-03-04", nullptr, {});
    // Stored first but with the higher position, so the order in the exported day shows that
    // positions are followed and not the order of insertion.
    note(uuid('e', 1), day, "Buy milk\nand bread", 2048, "active");
    note(uuid('e', 2), day, "First line\nsecond", 1024);
    note(uuid('e', 3), gone, "orphan note", 1024);
    attachment(uuid('a', 1), "png bytes", "image", "photo one.png");
    attachment(uuid('a', 2), "damaged", "document", "report.pdf", true);
    // Linked from nowhere, yet it must still be exported: the archive holds the scope's
    // attachments, not just those in use.
    attachment(uuid('a', 3), "unlinked", "other", "loose.bin");
    link(uuid('f', 1), uuid('a', 1), "note", uuid('e', 1), 1024);
    link(uuid('f', 2), uuid('a', 2), "page", page, 1024);
    // Links a healthy attachment to the note of the deleted day, so this link has to vanish while
    // the attachment stays.
    link(uuid('f', 3), uuid('a', 1), "note", uuid('e', 3), 1024);
    // The day is deleted elsewhere; its note and that note's link stay behind as orphans.
    sql("UPDATE documents SET deleted_at = 3000 WHERE id = ?", {gone});

    MarkdownExport exporter = makeExport();
    std::vector<std::pair<int, int>> progress;
    const MarkdownExportResult result = runTask(
        exporter.build(target(), [&](int done, int total) { progress.emplace_back(done, total); }));
    // The total counts attachments, and the damaged one counts as done too, so the progress always
    // reaches its end.
    EXPECT_EQ(progress.back(), (std::pair<int, int>{3, 3}));
    // Each attachment is read once, although the photo has two links.
    EXPECT_EQ(reads, 3);
    const QString missing = QStringLiteral("report.pdf (") + uuid('a', 2) + ")";
    EXPECT_EQ(result.missingAttachments, QStringList{missing});

    const auto entries = unzip(result.file);
    const std::string photo = "assets/" + uuid('a', 1).toStdString() + "-photo one.png";
    const std::string loose = "assets/" + uuid('a', 3).toStdString() + "-loose.bin";
    const std::string pagePath = "pages/Trips_ 2026_spring-" + page.toStdString() + ".md";
    // The damaged attachment gets no entry under assets, and the deleted day gets no file under
    // journal.
    EXPECT_EQ(namesOf(entries), (std::vector<std::string>{
                                    "journal/", "pages/", "people/", "assets/", photo, loose,
                                    "journal/2026-03-05.md", pagePath, "data.json", "README.md"}));

    // The journal day: its notes by position, a task mark and its continuation lines.
    const QString journal = entryText(entries, "journal/2026-03-05.md");
    // A journal day has no title, so its date serves as the heading.
    EXPECT_TRUE(journal.startsWith("---\nid: \"" + day +
                                   "\"\ntype: \"journal\"\ndate: "
                                   "\"2026-03-05\"\ncreated_at: 1000\nupdated_at: 2000\n---\n\n"
                                   "# 2026-03-05\n\nMorning"));
    // The second line of a task is indented by two spaces, which keeps it inside the list item in
    // Markdown. The plain note's second line is not indented.
    EXPECT_LT(journal.indexOf("First line\nsecond"),
              journal.indexOf("- [ ] Buy milk\n  and bread"));
    // The link is relative to the journal folder and has its space percent-encoded, while the
    // entry in the archive keeps the space.
    EXPECT_TRUE(
        journal.contains("![photo one.png](../assets/" + uuid('a', 1) + "-photo%20one.png)"));
    EXPECT_FALSE(journal.contains("orphan"));

    // The page: the image of a verified attachment links into assets, the other keeps its
    // source; the missing one is said.
    const QString pageText = entryText(entries, pagePath);
    EXPECT_TRUE(pageText.contains("../assets/" + uuid('a', 1) + "-photo%20one.png"));
    EXPECT_TRUE(pageText.contains("attachment:" + uuid('a', 2)));
    EXPECT_TRUE(pageText.contains("> Missing attachment: report.pdf"));

    const Json data = Json::parse(entryText(entries, "data.json").toStdString());
    // Two of the three notes remain, since the one on the deleted day is dropped.
    EXPECT_EQ(data["tables"]["notes"].size(), 2u);
    // The damaged attachment keeps its row; what it lacks is a path in asset_paths, which
    // therefore has two entries.
    EXPECT_EQ(data["tables"]["attachments"].size(), 3u);
    EXPECT_EQ(data["tables"]["attachment_links"].size(), 2u);
    EXPECT_EQ(data["missing_files"], Json::array({missing.toStdString()}));
    EXPECT_EQ(data["asset_paths"].size(), 2u);
    const QString readme = entryText(entries, "README.md");
    EXPECT_TRUE(readme.contains("- [Trips: 2026/spring](" +
                                markdown_archive::linkPath(QString::fromStdString(pagePath)) +
                                ")"));
    // The list of missing attachments closes the README, and each line is the same text that the
    // result hands to the caller.
    EXPECT_TRUE(readme.endsWith("## Missing attachments\n\n- " + missing + "\n"));
}

// A person's file is compared as a whole, so its blank lines and the order of its sections are
// fixed too: circle, how they met, aliases, dates, then events.
TEST_P(ExportTest, PeopleGetAFileWithTheirDetailsAndEvents) {
    const QString ann = uuid('b', 1);
    sql("INSERT INTO people (id, display_name, how_we_met, circle, created_at, updated_at, "
        "server_version, local_revision) VALUES (?, 'Ann [Lee]', 'At school', 'friends', 1, 2, 1, "
        "0)",
        {ann});
    sql("INSERT INTO person_aliases (id, person_id, alias, alias_key, position, created_at, "
        "updated_at, server_version) VALUES (?, ?, 'Annie', 'annie', 0, 1, 1, 1)",
        {uuid('c', 1), ann});
    sql("INSERT INTO person_important_dates (id, person_id, label, day, month, year, position, "
        "created_at, updated_at, server_version) VALUES (?, ?, 'Birthday', 7, 4, NULL, 0, 1, 1, 1)",
        {uuid('c', 2), ann});
    sql("INSERT INTO person_events (id, person_id, occurred_on, title, details, position, "
        "created_at, updated_at, server_version) VALUES (?, ?, '2025-06-01', 'Lunch', 'Talked', 0, "
        "1, 1, 1)",
        {uuid('c', 3), ann});
    MarkdownExport exporter = makeExport();
    const auto entries = unzip(runTask(exporter.build(target())).file);
    const QString text = entryText(entries, "people/person-Ann [Lee]-" + ann.toStdString() + ".md");
    // The date has no year, so it ends after the month, as in 7.4. with its full stop.
    EXPECT_EQ(text,
              "---\nid: \"" + ann +
                  "\"\ntype: \"person\"\n---\n\n# Ann [Lee]\n\n"
                  "friends\n\nAt school\n\n- Annie\n- Birthday: 7.4.\n\n## 2025-06-01 — Lunch\n\n"
                  "Talked\n\n");
    // The brackets are escaped with backslashes in the link's text and percent-encoded in its
    // target; unescaped they could end the link's text early.
    EXPECT_TRUE(entryText(entries, "README.md")
                    .contains("- [Ann \\[Lee\\]](people/person-Ann%20%5BLee%5D-" + ann + ".md)"));
}

// A build that fails or is cancelled, early or while the archive is written, leaves the file
// that was there as it was and nothing else; so does an attachment whose file changed after
// it was checked.
TEST_P(ExportTest, AFailedOrCancelledBuildLeavesNoFile) {
    const QString page = uuid('d', 2);
    document(page, "page", nullptr, "Trip", QString());
    // The two attachments differ in size and pattern, so their contents cannot be confused. Both
    // are checked although only the first is linked.
    attachment(uuid('a', 1), patternBytes(300000, 'p'), "image", "one.png");
    attachment(uuid('a', 2), patternBytes(200000, 'q'), "document", "two.pdf");
    link(uuid('f', 1), uuid('a', 1), "page", page, 1024);

    // Names the point at which a case goes wrong, in the order in which a build reaches them.
    enum class Step { decoding, checking, writing, changing };
    const struct {
        const char* name;
        Step step;
        const char* error;
    } cases[] = {
        {"a page that does not decode", Step::decoding, "format"},
        {"cancelled while the attachments are checked", Step::checking, "cancelled"},
        {"cancelled once they are checked", Step::writing, "cancelled"},
        {"a file changed after its check", Step::changing, "system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Put back before every case, so that each one proves by itself that the older archive
        // survives.
        writeFile(target(), "the archive of last week");
        if (c.step == Step::decoding) {
            // Exists during its own case only and is deleted at the end of the loop's round;
            // otherwise the later cases would fail on this page before reaching their own step.
            document(uuid('d', 9), "page", nullptr, "Broken", QStringLiteral("{not json"));
        }
        // A new flag for each case, because one that was set would cancel the following builds at
        // once.
        auto cancellation = std::make_shared<std::atomic<bool>>(false);
        MarkdownExport exporter = makeExport();
        const auto onProgress = [&](int done, int total) {
            // One of the two attachments is done here, so the build is stopped in the middle of
            // its checks.
            if (c.step == Step::checking && done == 1) cancellation->store(true);
            // Past this line all attachments have been checked and the archive is still to be
            // finished, which is the moment the last two cases need.
            if (done < total) return;
            if (c.step == Step::writing) cancellation->store(true);
            // The replacement has the same length as the checked file and differs only in its
            // bytes, so comparing sizes would not notice the change.
            if (c.step == Step::changing)
                writeFile(copies.filePath(uuid('a', 2)), patternBytes(200000, 'r'));
        };
        // Stays as it is when the build ends without an exception, which then fails the comparison
        // with the expected kind.
        QString error = QStringLiteral("(none)");
        try {
            runTask(exporter.build(target(), onProgress, cancellation));
        } catch (const MarkdownExportCancelled&) {
            error = QStringLiteral("cancelled");
        } catch (const FormatError&) {
            error = QStringLiteral("format");
        } catch (const SystemError&) {
            error = QStringLiteral("system");
        }
        EXPECT_EQ(error, QLatin1String(c.error));
        // Whatever the build wrote before it failed must be gone, leaving the old archive alone in
        // the folder.
        EXPECT_EQ(outFolder(), QStringList{QStringLiteral("export.zip")});
        EXPECT_EQ(readFile(target()), QByteArray("the archive of last week"));
        if (c.step == Step::decoding) sql("DELETE FROM documents WHERE id = ?", {uuid('d', 9)});
    }
    // Afterwards the build replaces the file with its archive.
    MarkdownExport exporter = makeExport();
    // This build reads the attachments anew, which writes the original bytes over the copy that
    // the last case changed.
    const auto entries = unzip(runTask(exporter.build(target())).file);
    const std::string two = "assets/" + uuid('a', 2).toStdString() + "-two.pdf";
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const auto& each) { return each.first == two; });
    ASSERT_NE(entry, entries.end());
    // Compares inside EXPECT_TRUE so that a mismatch does not print 200000 bytes.
    EXPECT_TRUE(entry->second == patternBytes(200000, 'q'));
    EXPECT_EQ(outFolder(), QStringList{QStringLiteral("export.zip")});
}

// Ids reach the entry names through the safe-name rule like titles do: an id that is not a
// UUID (the schema guards the columns; the encoder does not rely on it) can neither climb
// out of its folder nor cut a name short.
TEST(MarkdownArchive, IdsInEntryNamesAreMadeSafe) {
    // The encoder is given a message directly, with no database behind it, since the ids used here
    // could not come from a valid row.
    MarkdownArchiveMessage message;
    message.exportedAt = QStringLiteral("2026-12-14T09:30:05.120Z");
    message.tables = Json::object();
    // The length is passed explicitly because a zero byte would end the literal after "p". The two
    // ids differ only behind that byte, so a name cut short there would make both people's files
    // collide.
    message.tables["people"] = Json::array({
        Json{{"id", std::string("p\0one", 5)}, {"display_name", "Ann"}},
        Json{{"id", std::string("p\0two", 5)}, {"display_name", "Ann"}},
        Json{{"id", "..\\..\\win"}, {"display_name", "Bo"}},
    });
    message.tables["shared_page_cache"] = Json::array({
        Json{{"shared_page_id", "../../../../evil"}, {"title", "T"}, {"current_version", 1}},
    });
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("names.zip"));
    markdown_archive::write(message, file);
    const auto entries = unzip(file);
    const std::vector<std::string> names = namesOf(entries);
    // Both kinds of slash and the zero byte become underscores. The dots stay, but without a
    // separator ".._.._win" is a plain file name and no path.
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "journal/", "pages/", "people/", "assets/", "pages/shared-T-.._.._.._.._evil.md",
                  "people/person-Ann-p_one.md", "people/person-Ann-p_two.md",
                  "people/person-Bo-.._.._win.md", "data.json", "README.md"}));
}

// A carriage return in a title or a file's name (a name from a Linux folder or another device)
// ends a line for Markdown as a line feed does: it is a space in a heading and in a link's text,
// so such a name cannot start a line of its own (an image that loads from anywhere) in the
// export.
TEST(MarkdownArchive, ACarriageReturnInATitleOrANameEndsNoLine) {
    const std::string page = "6b1f5a0e-0000-4000-8000-000000000001";
    MarkdownArchiveMessage message;
    message.exportedAt = QStringLiteral("2026-12-14T09:30:05.120Z");
    message.tables = Json::object();
    message.tables["documents"] = Json::array(
        {Json{{"id", page},
              {"document_type", "page"},
              {"title", "Plan\r# Injected"},
              {"content", R"({"format":"vellumby-page","version":1,"ops":[{"insert":"x\n"}]})"}}});
    // No attachments table is given, so the link points to an attachment that is not there, and
    // the page has to report it as missing under the link's own display name.
    message.tables["attachment_links"] =
        Json::array({Json{{"id", "6b1f5a0e-0000-4000-8000-000000000002"},
                          {"attachment_id", "6b1f5a0e-0000-4000-8000-000000000003"},
                          {"parent_type", "page"},
                          {"parent_id", page},
                          {"display_name", "a\r![t](https://tracker.example/p.png)"}}});
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("names.zip"));
    markdown_archive::write(message, file);
    const auto entries = unzip(file);
    // In the entry name the carriage return becomes an underscore, whereas in the heading it
    // becomes a space.
    const QString text = entryText(entries, "pages/Plan_# Injected-" + page + ".md");
    EXPECT_FALSE(text.contains(QLatin1Char('\r')));
    // The hash from the title stays in the same line as the real heading, so it starts no heading
    // of its own.
    EXPECT_TRUE(text.contains("\n# Plan # Injected\n")) << text.toStdString();
    // The brackets are escaped as well, so the name reads as text and does not turn into an image
    // even within its line.
    EXPECT_TRUE(
        text.contains("\n> Missing attachment: a !\\[t\\](https://tracker.example/p.png)\n"))
        << text.toStdString();
    EXPECT_FALSE(entryText(entries, "README.md").contains(QLatin1Char('\r')));
}

// Runs each ExportTest twice, once for the local profile and once for an account.
INSTANTIATE_TEST_SUITE_P(Scopes, ExportTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Account" : "LocalProfile"; });

// A shared page's content is written by whichever program another member uses. One that does
// not read as page content, or whose list level or picture holds a value of another kind,
// neither fails the export of everything else nor is left out: the page's file holds its text.
class SharedPageExportTest : public SharedPageEditorTest {};

TEST_F(SharedPageExportTest, AnotherMembersContentThatIsNoPageIsExportedAsItIs) {
    // The first is not JSON at all. The other two are well-formed pages with one value of the
    // wrong kind: a word as the indent, and a number as the image's source.
    const char* const contents[] = {
        "plain words, not a page",
        R"({"format":"vellumby-page","version":1,"ops":[{"insert":"step"},)"
        R"({"insert":"\n","attributes":{"block":"ul","indent":"two"}}]})",
        R"({"format":"vellumby-page","version":1,"ops":[{"insert":{"_type":"image",)"
        R"("_inline":false,"source":5}},{"insert":"\n"}]})",
    };
    shareWithOther();
    qint64 version = 1;
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        // Each save builds on the version that the one before returned, so the three contents
        // become successive versions of one page.
        version = otherSaves(QString::fromUtf8(content), version);
        // Content that cannot be read as a page must not keep the page itself from loading.
        ASSERT_TRUE(runTask(repository_->getPage(pageId_)).has_value());
        QTemporaryDir out;
        MarkdownExport exporter(
            std::make_shared<DriftExportSource>(store_),
            [](AttachmentRecord) -> QCoro::Task<QString> {
                throw StateError(QStringLiteral("local_blob_missing"));
                // Never reached, but it makes the lambda a coroutine, so the exception arrives
                // when the task is awaited and not at the call.
                co_return QString();
            },
            clock_);
        const MarkdownExportResult result =
            runTask(exporter.build(out.filePath(QStringLiteral("export.zip"))));
        const QString page =
            entryText(unzip(result.file), "pages/shared-Plan-" + pageId_.toStdString() + ".md");
        // The content follows the heading exactly as it was stored, JSON included, since it could
        // not be rendered as Markdown.
        EXPECT_TRUE(page.contains(QStringLiteral("# Plan\n\n") + QString::fromUtf8(content)))
            << page.toStdString();
    }
}

TEST(SafeExportName, MakesTitlesSafeForEveryFileSystem) {
    // Device names that Windows reserves get an underscore in front, also when an extension
    // follows, but longer words that merely begin with one do not. The length limit is 80
    // characters and not bytes: the Cyrillic letter used here takes two bytes in UTF-8. A name
    // with nothing left after trimming becomes "untitled".
    const std::pair<QString, QString> cases[] = {
        {"a/b:c", "a_b_c"},
        {"  . . ", "untitled"},
        {"", "untitled"},
        {"con", "_con"},
        {"COM1.txt", "_COM1.txt"},
        {"console", "console"},
        {"LPT0", "LPT0"},
        {"notes. ", "notes"},
        {"tab\there", "tab_here"},
        {QString(200, QChar(0x0436)), QString(80, QChar(0x0436))},
        // Trimmed to a dot, which the last step takes too.
        {QStringLiteral(".\u2000"), "untitled"},
        {QStringLiteral("\u2000. "), "untitled"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(markdown_archive::safeExportName(input), expected) << input.toStdString();
    }
}

}  // namespace
