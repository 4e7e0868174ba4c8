#pragma once

// A local profile's journal of many notes for the start-up benchmarks: `days` journal days from
// 2000-01-01, each with `notesPerDay` notes, written once with direct SQL (not timed).
#include <QDate>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "data/database/sync_v5_database.h"
#include "data/database/sync_v5_database_opener.h"
#include "data/preferences/app_mode_selection_store.h"
#include "data/preferences/shared_preferences_device_preferences.h"
#include "data/repositories/plaintext_fts_rows.h"
#include "domain/entities/record_values.h"
#include "support/run_task.h"
#include "ui/app/onboarding_page.h"

namespace vellumby::bench {

// A note's text of 6 to 20 everyday words, none of which starts with "v" or "q", so a word so
// spelled matches no note but those it is put into.
inline QString randomWords(std::mt19937& random) {
    static const QStringList words =
        QStringLiteral(
            "about after again also another answer apple april area around ask away back bake "
            "basket before begin best better between big blue board book bring build call calm car "
            "care carry change check child city clean close coffee cold come cook day deal dinner "
            "doctor dream drive early east easy eat email end energy evening every family fast "
            "feel "
            "file find fine first fix friend garden gift good great green group happy health help "
            "high hike home hope hour idea inside invoice job journey just keep kind kitchen late "
            "learn letter light list little long lunch make market meet meeting money month "
            "morning "
            "move music new next night note office open order paint paper park party plan play "
            "plant "
            "read ready rest review river road run school send shop sleep slow small soon sport "
            "spring start story study summer sun talk team test think ticket today train travel "
            "trip "
            "walk water week work write year yoga")
            .split(QLatin1Char(' '));
    QStringList text;
    const int count = 6 + int(random() % 15);
    for (int w = 0; w < count; ++w) text << words[int(random() % words.size())];
    return text.join(QLatin1Char(' '));
}

inline QString benchUuid(int kind, int number) {
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(kind, 8, 10, QLatin1Char('0'))
        .arg(number, 12, 10, QLatin1Char('0'));
}

// The text of the `note`th note of `day` in a filled journal.
using NoteText = std::function<QString(int day, int note)>;

// Writes the journal; with `searchRows` the notes' full-text rows too, in ascending rowid order,
// as FTS5 takes a bulk load best.
inline void fillJournal(SyncV5Database& database, int days, int notesPerDay,
                        const NoteText& text = {}, bool searchRows = false) {
    test::runTask(database.connection().transaction([&](SqliteConnection& c) {
        const QDate first(2000, 1, 1);
        const qint64 at = 946684800000;
        std::vector<std::pair<qint64, std::pair<QString, QString>>> rows;
        for (int day = 0; day < days; ++day) {
            const QString documentId = benchUuid(2, day);
            c.execute(QStringLiteral("INSERT INTO documents (id, document_type, journal_date, "
                                     "title, title_key, content, created_at, updated_at, "
                                     "deleted_at, server_version, local_revision) VALUES (?, "
                                     "'journal', ?, NULL, NULL, '', ?, ?, NULL, 1, 1)"),
                      {documentId, calendarDateText(first.addDays(day)), at, at});
            for (int k = 0; k < notesPerDay; ++k) {
                const QString id = benchUuid(3, day * notesPerDay + k);
                const QString raw =
                    text ? text(day, k) : QStringLiteral("note %1 of day %2").arg(k).arg(day);
                c.execute(QStringLiteral("INSERT INTO notes (id, document_id, raw_content, kind, "
                                         "has_explicit_time, position, created_at, updated_at, "
                                         "deleted_at, server_version, local_revision) VALUES (?, "
                                         "?, ?, 'note', 0, ?, ?, ?, NULL, 1, 1)"),
                          {id, documentId, raw, k * 1024, at, at});
                if (searchRows)
                    rows.push_back(
                        {PlaintextFtsRows::firstRowid(QStringLiteral("note"), id), {id, raw}});
            }
        }
        std::sort(rows.begin(), rows.end());
        for (const auto& [rowid, row] : rows)
            PlaintextFtsRows::replace(c, QStringLiteral("note"), row.first, QString(), row.second);
    }));
}

// Saves a local profile in `folder` (its preferences in "preferences.json" there, or in
// `preferencesFile`, the introduction done) and lets `fill` write its database before it is
// closed.
inline void saveLocalProfile(const QString& folder,
                             const std::function<void(SyncV5Database&)>& fill,
                             const QString& preferencesFile = {}) {
    auto preferences = std::make_shared<SharedPreferencesDevicePreferences>(PreferenceStore::open(
        preferencesFile.isEmpty() ? folder + QStringLiteral("/preferences.json")
                                  : preferencesFile));
    test::runTask(markOnboardingCompleted(preferences));
    const auto scope = RepositoryScope::localProfile(
        test::runTask(AppModeSelectionStore(preferences).selectLocalProfile()));
    auto database = test::runTask(SyncV5DatabaseOpener::open(scope, SyncV5DatabasePaths(folder)));
    fill(*database);
    test::runTask(database->close());
}

}  // namespace vellumby::bench
