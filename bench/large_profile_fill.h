/*
 * Fills a benchmark database with one large profile whose rows refer to each other by computed ids
 * instead of lookups. The first argument of benchUuid sets the kind of row and the second its
 * index, so a later step can name a row that an earlier one wrote. The journal is written first,
 * then the other steps run in one transaction, with rows that are pointed at before the rows that
 * point at them. One seeded generator runs through the steps that need words, so an extra draw in
 * an early step changes the text of later ones. Dates and timestamps count from the current clock.
 */
#pragma once

// A large local profile for the benchmarks that walk the whole app: beside a journal of many
// notes (journal_fill.h), tasks over categories (timed, on a date, repeating and undated),
// pages that link to each other, people with aliases, facts, important dates and events, and
// attachments with their files (at most ten to an entry, as the app allows). Written once with
// direct SQL (not timed).
#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QUrl>
#include <random>
#include <utility>
#include <vector>

#include "data/attachments/local_attachment_paths.h"
#include "data/database/sql_value.h"
#include "data/repositories/plaintext_fts_rows.h"
#include "domain/documents/page_content.h"
#include "journal_fill.h"
#include "sync/contracts/sync_v5_title_key.h"

namespace vellumby::bench {

// Some counts are also divisors: days and categories must be above zero when there are tasks, and
// pages must be when attachments go to pages.
struct LargeProfileSize {
    // 99,000 notes up to 2024-08-22.
    int days = 9000;
    // Also the factor that turns a day into a note index, so the attachments find their notes only
    // if the journal was filled with the same value.
    int notesPerDay = 11;
    int categories = 20;
    // Tasks: a quarter at a time on each day of the coming and the past half year, a fifth on a
    // date without a time, one in twenty repeating, the rest (two fifths) undated.
    int tasks = 5000;
    int pages = 2000;
    // Each page links to this many others; the hub page links to every page.
    int linksPerPage = 5;
    int people = 1000;
    // Person 0 takes longHistory instead of this count, so the defaults give 1500 + 999 * 5 = 6495
    // events.
    int eventsPerPerson = 5;
    // The one person with a long history.
    int longHistory = 1500;
    int attachments = 500;
    // Of which attached to the first note of the newest day: as many as a note may hold.
    int attachmentsOfOneNote = 10;
};

// The string is built on the first call and kept, so the returned reference stays valid for later
// callers.
inline const QString& hubPageTitle() {
    static const QString title = QStringLiteral("Index of every page");
    return title;
}
// Links name their target by this title and not by its id, so pages and links must both take it
// from here.
inline QString largePageTitle(int n) { return QStringLiteral("Page %1 about the garden").arg(n); }
// Index 0 gets the special name because fillPeople gives the long history to the same index; the
// two choices have to move together.
inline QString largePersonName(int n) {
    return n == 0 ? QStringLiteral("Aaron Longhistory")
                  : QStringLiteral("Person number %1 Smith").arg(n);
}
inline QString largeCategoryName(int n) { return QStringLiteral("Category %1").arg(n); }
// Ordinary pages use the indexes 0 to pages - 1, so the hub takes the next one, 2000 by default,
// without a clash.
inline QString largeHubPageId(const LargeProfileSize& size) { return benchUuid(6, size.pages); }
// The note of the newest day that holds the many attachments.
inline QString largeAttachedNoteId(const LargeProfileSize& size) {
    // Note indexes run on from day to day, so at the default size the first note of the last day
    // is 8999 * 11 = 98989.
    return benchUuid(3, (size.days - 1) * size.notesPerDay);
}

namespace large_profile {

// One page's stored content: paragraphs of words with wiki links to the pages `targets`.
inline QString pageContent(std::mt19937& random, const std::vector<int>& targets, int lines) {
    PageContent::Json ops = PageContent::Json::array();
    auto text = [&](const QString& value) { ops.push_back({{"insert", value.toStdString()}}); };
    size_t link = 0;
    for (int line = 0; line < lines; ++line) {
        text(randomWords(random) + QLatin1Char(' '));
        if (link < targets.size() && (line % 2 == 0 || lines < int(targets.size()))) {
            const QString title = largePageTitle(targets[link++]);
            PageContent::Json attributes;
            // The extra characters left unencoded make the result match JavaScript's
            // encodeURIComponent. Spaces become %20, so page 7 is addressed as
            // wiki:Page%207%20about%20the%20garden.
            attributes["a"] = (QStringLiteral("wiki:") +
                               QString::fromLatin1(QUrl::toPercentEncoding(title, "!*'()")))
                                  .toStdString();
            ops.push_back({{"insert", title.toStdString()}, {"attributes", attributes}});
        }
        // The newline ends the paragraph whether or not the line got a link, so the content as a
        // whole also ends with a newline.
        text(QStringLiteral(".\n"));
    }
    PageContent::Json root;
    root["format"] = "vellumby-page";
    root["version"] = 1;
    root["ops"] = ops;
    return QString::fromStdString(root.dump());
}

// Writes the page row and its full-text row together. The row keeps the JSON, while the full-text
// row gets the plain text taken from it.
inline void addPage(SqliteConnection& c, const QString& id, const QString& title,
                    const QString& content, qint64 at) {
    c.execute(QStringLiteral("INSERT INTO documents (id, document_type, journal_date, title, "
                             "title_key, content, created_at, updated_at, deleted_at, "
                             "server_version, local_revision) VALUES (?, 'page', NULL, ?, ?, ?, "
                             "?, ?, NULL, 1, 1)"),
              {id, title, normalizeSyncV5TitleKey(title), content, at, at});
    PlaintextFtsRows::replace(c, QStringLiteral("document"), id, title,
                              PageContent::plainText(content));
}

inline void fillPages(SqliteConnection& c, const LargeProfileSize& size, std::mt19937& random) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int n = 0; n < size.pages; ++n) {
        std::vector<int> targets;
        // Targets are drawn independently, so a page can link to itself or to the same page twice.
        for (int k = 0; k < size.linksPerPage; ++k) targets.push_back(int(random() % size.pages));
        // Page n is n minutes older than page 0, which gives the pages a definite order by time.
        // The cast comes before the multiplication because n * 60000 would overflow an int from n
        // = 35792 on.
        addPage(c, benchUuid(6, n), largePageTitle(n), pageContent(random, targets, 12),
                now - qint64(n) * 60000);
    }
    std::vector<int> every;
    for (int n = 0; n < size.pages; ++n) every.push_back(n);
    addPage(c, largeHubPageId(size), hubPageTitle(), pageContent(random, every, size.pages), now);
}

inline void fillCategories(SqliteConnection& c, const LargeProfileSize& size) {
    const qint64 at = QDateTime::currentMSecsSinceEpoch();
    for (int n = 0; n < size.categories; ++n) {
        const QString name = largeCategoryName(n);
        // The colour is cut to 24 bits and padded to six hex digits: category 0 gets #000000 and
        // category 1 gets #2f3a17.
        c.execute(QStringLiteral("INSERT INTO categories (id, name, name_key, color, created_at, "
                                 "updated_at, deleted_at, server_version) VALUES (?, ?, ?, ?, ?, "
                                 "?, NULL, 1)"),
                  {benchUuid(9, n), name, normalizeSyncV5TitleKey(name),
                   QStringLiteral("#%1").arg((n * 0x2f3a17) & 0xffffff, 6, 16, QLatin1Char('0')),
                   at, at});
    }
}

// Tasks go into the journal's days after their notes, one day each in turn.
inline void fillTasks(SqliteConnection& c, const LargeProfileSize& size, std::mt19937& random) {
    // Read once, so that all the tasks count from the same day even if midnight passes during the
    // fill.
    const QDate today = QDate::currentDate();
    const qint64 at = QDateTime::currentMSecsSinceEpoch();
    static const char* const kRules[] = {"daily", "weekly", "monthly", "yearly"};
    for (int n = 0; n < size.tasks; ++n) {
        const int day = n % size.days;
        const QString documentId = benchUuid(2, day);
        // Each full pass over the days moves the tasks one step of 1024 further, so tasks of the
        // same day never share a position. With 11 notes a day and 9000 days, task 0 gets 11264
        // and task 9000, again on day 0, gets 12288.
        const int position = (size.notesPerDay + n / size.days) * 1024;
        const QString text = QStringLiteral("Task %1 ").arg(n) + randomWords(random);
        // Every seventh task has no category, stored as a null; the others take the categories in
        // turn.
        const SqlValue category =
            n % 7 == 6 ? SqlValue() : SqlValue(benchUuid(9, n % size.categories));
        const QString status = n % 9 == 0 ? QStringLiteral("completed") : QStringLiteral("active");
        // Tasks 0, 20, 40 and 60 repeat daily, weekly, monthly and yearly, then the cycle starts
        // again. These all have shape 0 below, so a repeating task always has a time.
        const SqlValue rule =
            n % 20 == 0 ? SqlValue(QString::fromLatin1(kRules[(n / 20) % 4])) : SqlValue();
        // In each run of twenty tasks, shapes 0 to 8 get a time, 9 to 11 only a date and 12 to 19
        // neither: 2250, 750 and 2000 of the default 5000.
        const int shape = n % 20;
        if (shape < 9) {
            // The offset runs from -182 to 182 days, so today lies in the middle of the range.
            const QDate date = today.addDays(int(n % 365) - 182);
            // Hours stay between 7 and 18. Task 25, for example, is at 08:55: 7 + 25 % 12 = 8 and
            // 175 % 60 = 55.
            const QTime time(7 + n % 12, (n * 7) % 60);
            // The instant is built in UTC to agree with the +00:00 offset stored beside it;
            // otherwise it would contradict the local date and time in the same row.
            const qint64 scheduled = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
            c.execute(QStringLiteral(
                          "INSERT INTO notes (id, document_id, raw_content, kind, task_status, "
                          "scheduled_at, scheduled_local_date, scheduled_local_time, utc_offset, "
                          "has_explicit_time, recurrence_rule, category_id, position, "
                          "created_at, updated_at, deleted_at, server_version, local_revision) "
                          "VALUES (?, ?, ?, 'task', ?, ?, ?, ?, '+00:00', 1, ?, ?, ?, ?, ?, NULL, "
                          "1, 1)"),
                      {benchUuid(5, n), documentId, text, status, scheduled, calendarDateText(date),
                       time.toString(QStringLiteral("HH:mm")), rule, category, position, at, at});
        } else if (shape < 12) {
            // The date goes into scheduled_on, and has_explicit_time is 0, so the row carries no
            // instant or clock time.
            const QDate date = today.addDays(int(n % 365) - 182);
            c.execute(QStringLiteral(
                          "INSERT INTO notes (id, document_id, raw_content, kind, task_status, "
                          "scheduled_on, has_explicit_time, recurrence_rule, category_id, "
                          "position, created_at, updated_at, deleted_at, server_version, "
                          "local_revision) VALUES (?, ?, ?, 'task', ?, ?, 0, ?, ?, ?, ?, ?, NULL, "
                          "1, 1)"),
                      {benchUuid(5, n), documentId, text, status, calendarDateText(date), rule,
                       category, position, at, at});
        } else {
            c.execute(QStringLiteral("INSERT INTO notes (id, document_id, raw_content, kind, "
                                     "task_status, has_explicit_time, category_id, position, "
                                     "created_at, updated_at, deleted_at, server_version, "
                                     "local_revision) VALUES (?, ?, ?, 'task', ?, 0, ?, ?, ?, ?, "
                                     "NULL, 1, 1)"),
                      {benchUuid(5, n), documentId, text, status, category, position, at, at});
        }
    }
}

inline void fillPeople(SqliteConnection& c, const LargeProfileSize& size, std::mt19937& random) {
    const qint64 at = QDateTime::currentMSecsSinceEpoch();
    const QDate today = QDate::currentDate();
    // Runs on across people, because e starts again at 0 for each one and could not give unique
    // event ids. Person 1 begins at 1500 by default.
    int event = 0;
    for (int n = 0; n < size.people; ++n) {
        const QString id = benchUuid(7, n);
        const QString name = largePersonName(n);
        c.execute(QStringLiteral("INSERT INTO people (id, display_name, how_we_met, circle, "
                                 "created_at, updated_at, deleted_at, server_version, "
                                 "local_revision) VALUES (?, ?, ?, ?, ?, ?, NULL, 1, 1)"),
                  {id, name, randomWords(random),
                   QStringList{"close", "friends", "acquaintances", "work"}[n % 4], at, at});
        // Collects the aliases and facts, which become the body of the person's single full-text
        // row under the display name.
        QStringList body;
        for (int a = 0; a < 2; ++a) {
            const QString alias = QStringLiteral("Alias %1 of %2").arg(a).arg(n);
            // The factor 2 in the id is the number of aliases per person and must follow the
            // loop's bound, or the ids of neighbouring people would collide. The factor 3 of the
            // facts below follows the same rule.
            c.execute(
                QStringLiteral("INSERT INTO person_aliases (id, person_id, alias, "
                               "alias_key, position, created_at, updated_at, deleted_at, "
                               "server_version) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, 1)"),
                {benchUuid(10, n * 2 + a), id, alias, normalizeSyncV5TitleKey(alias), a, at, at});
            body << alias;
        }
        for (int f = 0; f < 3; ++f) {
            const QString fact = randomWords(random);
            c.execute(QStringLiteral("INSERT INTO person_facts (id, person_id, value, position, "
                                     "created_at, updated_at, deleted_at, server_version) VALUES "
                                     "(?, ?, ?, ?, ?, ?, NULL, 1)"),
                      {benchUuid(11, n * 3 + f), id, fact, f, at, at});
            body << fact;
        }
        // The day stops at 28, so it exists in every month, February included.
        c.execute(QStringLiteral("INSERT INTO person_important_dates (id, person_id, label, day, "
                                 "month, year, position, created_at, updated_at, deleted_at, "
                                 "server_version) VALUES (?, ?, 'Birthday', ?, ?, ?, 0, ?, ?, "
                                 "NULL, 1)"),
                  {benchUuid(12, n), id, 1 + n % 28, 1 + n % 12, 1960 + n % 40, at, at});
        PlaintextFtsRows::replace(c, QStringLiteral("person"), id, name,
                                  body.join(QLatin1Char(' ')));
        const int events = n == 0 ? size.longHistory : size.eventsPerPerson;
        for (int e = 0; e < events; ++e) {
            const QString eventId = benchUuid(8, event++);
            const QString title = QStringLiteral("Lunch number %1").arg(e);
            const QString details = randomWords(random);
            // Events go back three days at a time from today, so event 0 is the newest and the
            // long history reaches 1499 * 3 = 4497 days back.
            c.execute(
                QStringLiteral("INSERT INTO person_events (id, person_id, occurred_on, "
                               "title, details, position, created_at, updated_at, "
                               "deleted_at, server_version) VALUES (?, ?, ?, ?, ?, ?, ?, "
                               "?, NULL, 1)"),
                {eventId, id, calendarDateText(today.addDays(-e * 3)), title, details, e, at, at});
            PlaintextFtsRows::replace(c, QStringLiteral("person_event"), eventId, title, details);
        }
    }
}

// Attachments of small text files, their blobs beside the database; the first ones attached
// to one note, the rest to notes of the newest days (some eight each) and to pages (one each).
inline void fillAttachments(SqliteConnection& c, const LargeProfileSize& size,
                            const QString& databaseFolder) {
    const qint64 at = QDateTime::currentMSecsSinceEpoch();
    const LocalAttachmentPaths paths(databaseFolder);
    for (int n = 0; n < size.attachments; ++n) {
        const QString id = benchUuid(13, n);
        const QByteArray bytes = QStringLiteral("File number %1\n").arg(n).toUtf8();
        const QString blob = paths.blobFile(id);
        // The blob's folder has to exist before the file is opened, since QFile does not create
        // folders; mkpath also succeeds when the folder is already there.
        QDir().mkpath(QFileInfo(blob).absolutePath());
        QFile file(blob);
        if (file.open(QIODevice::WriteOnly)) file.write(bytes);
        // The hash and the stored size come from the same bytes that are written to the file, so
        // the row describes its blob.
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        const QString name = QStringLiteral("file-%1.txt").arg(n);
        c.execute(QStringLiteral("INSERT INTO attachments (id, content_hash, storage_key, "
                                 "original_name, mime_type, kind, size_bytes, created_at, "
                                 "deleted_at, server_version) VALUES (?, ?, NULL, ?, "
                                 "'text/plain', 'document', ?, ?, NULL, 1)"),
                  {id, hash, name, qint64(bytes.size()), at});
        QString parentType = QStringLiteral("note");
        QString parent;
        // The running index serves as the position for every parent, so links of one parent keep
        // their order of creation, though their positions may have gaps.
        int position = n;
        if (n < size.attachmentsOfOneNote) {
            parent = largeAttachedNoteId(size);
        } else if (n % 2 == 0) {
            parent = benchUuid(3, (size.days - 2 - n % 30) * size.notesPerDay + 1);
        } else {
            parentType = QStringLiteral("page");
            // Only odd indexes come here, and with fewer attachments than pages each one reaches a
            // different page.
            parent = benchUuid(6, n % size.pages);
        }
        c.execute(QStringLiteral("INSERT INTO attachment_links (id, attachment_id, parent_type, "
                                 "parent_id, display_name, display_mime_type, position, "
                                 "created_at, deleted_at, server_version) VALUES (?, ?, ?, ?, "
                                 "NULL, NULL, ?, ?, NULL, 1)"),
                  {benchUuid(14, n), id, parentType, parent, position * 1024, at});
    }
}

}  // namespace large_profile

// Writes the whole profile into `database`, whose folder holds the attachments' files.
inline void fillLargeProfile(SyncV5Database& database, const LargeProfileSize& size = {}) {
    // The fixed seed repeats the same sequence of draws on each run, so runs at the same size can
    // be compared.
    std::mt19937 random(20261217);
    // Has to come first: the tasks use the ids of the journal's days, and the attachments those of
    // its notes.
    fillJournal(
        database, size.days, size.notesPerDay, [&](int, int) { return randomWords(random); }, true);
    const QString folder = QFileInfo(database.databaseFile()).absolutePath();
    // One transaction spares a commit for each of the many inserts. Categories come before the
    // tasks that name them, and pages before the attachments linked to them.
    test::runTask(database.connection().transaction([&](SqliteConnection& c) {
        large_profile::fillCategories(c, size);
        large_profile::fillTasks(c, size, random);
        large_profile::fillPages(c, size, random);
        large_profile::fillPeople(c, size, random);
        large_profile::fillAttachments(c, size, folder);
    }));
}

}  // namespace vellumby::bench
