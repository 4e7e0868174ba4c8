#pragma once

#include <QString>

#include "utils/errors.h"

namespace vellumby {

// A resolution of this conflict is already queued and not yet acknowledged.
class ConflictResolutionInProgress : public Error {
public:
    explicit ConflictResolutionInProgress(QString conflictId)
        : Error(text(conflictId)), conflictId_(std::move(conflictId)) {}

    const QString& conflictId() const { return conflictId_; }

private:
    static QString text(const QString& conflictId) {
        return QStringLiteral("Conflict ") + conflictId +
               QStringLiteral(" already has a pending resolution");
    }

    QString conflictId_;
};

// A conflict cannot be resolved; `reason` is one of the codes below.
class ConflictResolutionUnavailable : public Error {
public:
    // Any operation on a local profile's conflicts.
    static inline const QString kLocalProfile = QStringLiteral("local_profile");
    // No recorded conflict has the given id.
    static inline const QString kConflictNotFound = QStringLiteral("conflict_not_found");
    // The server's canonical journal document has not reached this device at the
    // conflict's current server version yet.
    static inline const QString kCanonicalJournalNotYetAvailable =
        QStringLiteral("canonical_journal_not_yet_available");
    // A merge asked for a conflict that is not a journal-day collision.
    static inline const QString kManualMergeRequiresPlaintextJournalCollision =
        QStringLiteral("manual_merge_requires_plaintext_journal_collision");
    // A merge names a note that is not among the offered notes of its side.
    static inline const QString kUnknownNoteSelection = QStringLiteral("unknown_note_selection");

    explicit ConflictResolutionUnavailable(QString reason)
        : Error(text(reason)), reason_(std::move(reason)) {}

    const QString& reason() const { return reason_; }

private:
    static QString text(const QString& reason) {
        return QStringLiteral("Conflict resolution is unavailable: ") + reason;
    }

    QString reason_;
};

}  // namespace vellumby
