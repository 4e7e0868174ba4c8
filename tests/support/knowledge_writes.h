#pragma once

#include <QDate>
#include <QString>
#include <QTimeZone>

#include "data/repositories/drift_journal_repository.h"
#include "data/repositories/drift_pages_repository.h"
#include "domain/documents/page_content.h"
#include "support/run_task.h"

// Journal notes and private pages written through their repositories, with ids that follow a
// running number, for the fixtures of the search and the knowledge tab.
namespace vellumby::test::knowledge_writes {

// Note number `n` on `date` at 09:00 UTC; each day has a document id of its own.
inline JournalNoteRecord note(DriftJournalRepository& journal, int n, const QDate& date,
                              const QString& text) {
    const QString documentId = QStringLiteral("d0000000-0000-4000-8000-0000%1")
                                   .arg(date.toString(QStringLiteral("yyyyMMdd")));
    const QString noteId =
        QStringLiteral("a0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    return runTask(journal.appendNote(text, QDateTime(date, QTime(9, 0), QTimeZone::utc()), date,
                                      documentId, noteId));
}

// Page number `n` with `text` as its content; gives its id (`id` when given).
inline QString page(DriftPagesRepository& pages, int n, const QString& title, const QString& text,
                    QString id = {}) {
    if (id.isEmpty())
        id = QStringLiteral("b0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    runTask(pages.savePage({id, title, PageContent::fromText(text),
                            QDateTime(QDate(2024, 3, 1), QTime(8, 0), QTimeZone::utc())}));
    return id;
}

}  // namespace vellumby::test::knowledge_writes
