/*
 * Checks and trims a typed note, then has the journal repository append it under freshly drawn
 * identifiers and the current UTC time. The day comes from the caller, so it may differ from that
 * of the timestamp.
 */
#include "application/use_cases/save_journal_note.h"

#include <QUuid>

namespace vellumby {

InvalidJournalNote::InvalidJournalNote()
    : Error(QStringLiteral("Journal note content must not be blank")) {}

SaveJournalNote::SaveJournalNote(std::shared_ptr<JournalRepository> journal,
                                 std::shared_ptr<const Clock> clock, UuidSource newUuid)
    : journal_(std::move(journal)), clock_(std::move(clock)), newUuid_(std::move(newUuid)) {
    if (!newUuid_) newUuid_ = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
}

QCoro::Task<JournalNoteRecord> SaveJournalNote::call(QString text, QDate date, bool allowEmpty) {
    const QString content = text.trimmed();
    // The check uses the trimmed text, so "  " counts as blank; with `allowEmpty` it is appended
    // as an empty string.
    if (content.isEmpty() && !allowEmpty) throw InvalidJournalNote();
    const QString documentId = newUuid_();
    const QString noteId = newUuid_();
    co_return co_await journal_->appendNote(content, clock_->now().toUTC(), date, documentId,
                                            noteId);
}

}  // namespace vellumby
