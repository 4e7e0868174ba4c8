#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QString>
#include <functional>
#include <memory>

#include "domain/repositories/journal_repository.h"
#include "utils/clock.h"
#include "utils/errors.h"

namespace vellumby {

// A note whose text is blank: "Journal note content must not be blank".
class InvalidJournalNote : public Error {
public:
    InvalidJournalNote();
};

// The entry for a note the user typed into the journal.
class SaveJournalNote {
public:
    using UuidSource = std::function<QString()>;

    // `newUuid` draws random UUIDs (lower-case canonical text); by default version 4.
    SaveJournalNote(std::shared_ptr<JournalRepository> journal, std::shared_ptr<const Clock> clock,
                    UuidSource newUuid = {});

    // Appends the trimmed text to `date`'s day and gives the new note. A blank text fails
    // with InvalidJournalNote unless `allowEmpty` is set.
    QCoro::Task<JournalNoteRecord> call(QString text, QDate date, bool allowEmpty = false);

private:
    std::shared_ptr<JournalRepository> journal_;
    std::shared_ptr<const Clock> clock_;
    UuidSource newUuid_;
};

}  // namespace vellumby
