#pragma once

#include <QTimeZone>
#include <memory>

#include "data/repositories/drift_repository_store.h"
#include "domain/repositories/journal_repository.h"

namespace vellumby {

// The journal over the scope's database: journal documents and their notes.
class DriftJournalRepository : public JournalRepository {
public:
    // `timeZone` decides which calendar day is today.
    explicit DriftJournalRepository(std::shared_ptr<DriftRepositoryStore> store,
                                    QTimeZone timeZone = QTimeZone::systemTimeZone());

    RepositoryScope scope() const override { return store_->scope(); }

    Stream<std::optional<JournalDayRecord>> watchJournal(QDate date) override;
    Stream<QList<JournalDayRecord>> watchJournalDays(
        std::optional<QDate> from = std::nullopt, std::optional<int> limit = std::nullopt) override;
    QCoro::Task<JournalNoteRecord> appendNote(QString text, QDateTime createdAt, QDate date,
                                              QString documentId, QString noteId) override;
    QCoro::Task<void> saveNote(QDate date, JournalNoteRecord note) override;
    QCoro::Task<JournalNoteEditOutcome> editNote(QDate date, JournalNoteRecord shown, QString text,
                                                 QString newNoteId) override;
    QCoro::Task<void> deleteNote(QString id) override;

    // Rows of a day query (one per live note, or one without a note for an empty day) as
    // days, in order of first appearance.
    static QList<JournalDayRecord> daysFromRows(const SqlRows& rows);

private:
    std::shared_ptr<DriftRepositoryStore> store_;
    QTimeZone timeZone_;
};

}  // namespace vellumby
