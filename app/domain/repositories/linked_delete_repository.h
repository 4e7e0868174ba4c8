#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "domain/entities/repository_enums.h"
#include "domain/repositories/repository_scope.h"
#include "utils/errors.h"

namespace vellumby {

// What the user deleted. Stored in an intent row by `linkedDeleteKindText`.
enum class LinkedDeleteKind {
    task,
    note,
    page,
    person,
    event,
    category,
    attachment,
    attachmentLink,
    importantDate,
    reminder,
};

// The kind's name ("attachmentLink", ...), as shown in error texts.
QString linkedDeleteKindName(LinkedDeleteKind kind);
// The kind's stored text: its name, except "attachment_link" and "important_date".
QString linkedDeleteKindText(LinkedDeleteKind kind);

enum class LinkedDeleteState { pending, applied, rejected };

// The outcome of one delete: applied at once (a local profile, or nothing to send), or sent
// to the server and waiting for its verdict (a mutation id).
struct LinkedDeleteTicket {
    LinkedDeleteKind kind = LinkedDeleteKind::task;
    QString entityId{};
    LinkedDeleteState state = LinkedDeleteState::applied;
    std::optional<QString> mutationId{};
    std::optional<QString> errorCode{};
    // The server's details of a refusal; an empty object otherwise.
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
};

// A delete that the server refused: "LinkedDeleteRejected(<kind>, <id>, <code>)".
class LinkedDeleteRejected : public Error {
public:
    LinkedDeleteRejected(LinkedDeleteKind kind, QString entityId, QString code,
                         nlohmann::ordered_json details);

    LinkedDeleteKind kind() const { return kind_; }
    const QString& entityId() const { return entityId_; }
    const QString& code() const { return code_; }
    const nlohmann::ordered_json& details() const { return details_; }

private:
    LinkedDeleteKind kind_;
    QString entityId_;
    QString code_;
    nlohmann::ordered_json details_;
};

// A delete still undecided after one synchronization: it completes with a later one.
// "LinkedDeletePending(<kind>, <id>)".
class LinkedDeletePending : public Error {
public:
    LinkedDeletePending(LinkedDeleteKind kind, QString entityId);

    LinkedDeleteKind kind() const { return kind_; }
    const QString& entityId() const { return entityId_; }

private:
    LinkedDeleteKind kind_;
    QString entityId_;
};

// Deletes what the user sees together with what hangs on it: at once in a local profile; in
// an account as one outbox mutation with a pending intent, applied when the server agrees.
class LinkedDeleteRepository : public ScopedRepository {
public:
    // A reminder is a task; it is recorded under the kind reminder.
    virtual QCoro::Task<LinkedDeleteTicket> deleteTask(QString id, bool reminder = false) = 0;
    virtual QCoro::Task<LinkedDeleteTicket> deleteNote(QString id) = 0;
    virtual QCoro::Task<LinkedDeleteTicket> deletePage(QString id) = 0;
    virtual QCoro::Task<LinkedDeleteTicket> deletePerson(QString id) = 0;
    virtual QCoro::Task<LinkedDeleteTicket> deleteEvent(QString id) = 0;
    virtual QCoro::Task<LinkedDeleteTicket> deleteCategory(QString id) = 0;
    virtual QCoro::Task<LinkedDeleteTicket> deleteAttachment(QString id) = 0;
    // Removes one placement; the attachment goes too when it was its last. The ticket's
    // entity id is "<attachment id>:<parent id>".
    virtual QCoro::Task<LinkedDeleteTicket> unlinkAttachment(
        QString attachmentId, QString parentId, RepositoryAttachmentParentType parentType) = 0;
    // The ticket brought up to date from its intent row.
    virtual QCoro::Task<LinkedDeleteTicket> refresh(LinkedDeleteTicket ticket) = 0;
};

}  // namespace vellumby
