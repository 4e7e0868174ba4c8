#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace vellumby {

// What kind of conflict the server reported. The order matters: the conflicts screen picks
// its labels by position.
enum class SyncConflictKind { editEdit, editDelete, createCreateJournal };

// The user's decision. The order matters: the text sent to the server is chosen by position.
enum class SyncConflictResolution { keepServer, useLocal, mergePlaintextNotes };

enum class SyncConflictOperation { upsert, delete_ };

// "edit_edit", "edit_delete", "create_create_journal".
QString syncConflictKindText(SyncConflictKind kind);
std::optional<SyncConflictKind> syncConflictKindFromText(const QString& text);

// "keep_server", "use_local", "merge_plaintext_notes".
QString syncConflictResolutionText(SyncConflictResolution resolution);
std::optional<SyncConflictResolution> syncConflictResolutionFromText(const QString& text);

// "upsert", "delete".
QString syncConflictOperationText(SyncConflictOperation operation);
std::optional<SyncConflictOperation> syncConflictOperationFromText(const QString& text);

// One side of a conflict: an upsert with the entity's synced fields keyed by wire name,
// or a delete without payload.
class SyncConflictVersion {
public:
    // Refuses (argument error) a payload that is not a JSON object.
    static SyncConflictVersion upsert(nlohmann::ordered_json payload);
    static SyncConflictVersion deleted();

    SyncConflictOperation operation() const { return operation_; }
    bool isDelete() const { return operation_ == SyncConflictOperation::delete_; }
    // The synced fields of an upsert; none for a delete.
    const std::optional<nlohmann::ordered_json>& payload() const { return payload_; }

private:
    SyncConflictVersion(SyncConflictOperation operation,
                        std::optional<nlohmann::ordered_json> payload)
        : operation_(operation), payload_(std::move(payload)) {}

    SyncConflictOperation operation_;
    std::optional<nlohmann::ordered_json> payload_;
};

// One note of a colliding journal day, offered for a merge. `serverVersion` is the version
// a change of the note has to be based on (0 for a note that the server has never seen).
struct SyncConflictJournalNote {
    QString entityId{};
    nlohmann::ordered_json payload{};  // the note's synced fields
    qint64 serverVersion = 0;
};

// One unresolved conflict with both of its sides. The journal notes are filled only for a
// createCreateJournal conflict: this device's rejected day by position, and the server's
// canonical day by position and id.
struct SyncConflictRecord {
    QString conflictId{};
    SyncConflictKind kind = SyncConflictKind::editEdit;
    QString entityType{};
    QString entityId{};               // for a day collision: the server's journal document
    qint64 baseServerVersion = 0;     // >= 0
    qint64 currentServerVersion = 1;  // >= 1
    SyncConflictVersion local = SyncConflictVersion::deleted();
    SyncConflictVersion server = SyncConflictVersion::deleted();
    QDateTime localChangedAt{};   // UTC
    QDateTime serverChangedAt{};  // UTC
    QList<SyncConflictJournalNote> localNotes{};
    QList<SyncConflictJournalNote> serverNotes{};
    bool resolutionPending = false;  // a resolution is queued and not yet acknowledged
};

}  // namespace vellumby
