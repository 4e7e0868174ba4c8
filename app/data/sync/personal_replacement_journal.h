#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "data/sync/personal_replacement_receipt.h"
#include "data/sync/personal_replacement_request.h"
#include "domain/repositories/repository_scope.h"

class QThreadPool;

namespace vellumby {

class HttpSyncV5Transport;

// A saved replacement that the next move will send again, as the transfer page shows it
// before the move starts: the copy it holds was made at `copiedAt`, so later changes of the
// profile are not part of it.
struct PendingPersonalReplacement {
    QString confirmedAccountId;
    QString operationId;
    qint64 expectedGeneration = 0;
    QDateTime copiedAt;  // the journal file's time, UTC
};

struct PersonalReplacementJournalOptions {
    // Called on a pool thread at each durability step of a save ("file_synced", "renamed",
    // "folder_synced") with the path concerned.
    std::function<void(const QString& step, const QString& path)> onStep;
};

// The journal of a personal replacement: the file "personal_replacement.json" in the local
// profile's attachments folder keeps a prepared request from just before it is sent until the
// app runs on the account, so that an interrupted move sends exactly the same request again.
//
// The file is one JSON object, keys in this order: "version" (1), "source_id" (the profile's
// UUID), "server" (the server's base address as text) and "request" (the request's body as a
// JSON string). A save writes a temporary file in the same folder, forces it to the disk and
// renames it over the journal, so a crash leaves either no journal or a whole one.
//
// Every operation runs exclusively: while one runs, another call on the same object fails at
// once with StateError "Replacement journal is busy". File work runs on the replacement work
// thread; the coroutines resume on the caller's thread.
class PersonalReplacementJournal {
public:
    static constexpr qint64 kMaxFileBytes = 67'112'960;  // 64 MiB + 4 KiB
    static inline const QString kFileName = QStringLiteral("personal_replacement.json");

    using Options = PersonalReplacementJournalOptions;

    // `scope` must be a local profile and `server` an http or https address with a host and
    // no user information, query or fragment; otherwise ArgumentError "Invalid replacement
    // journal scope/server".
    PersonalReplacementJournal(QString file, QUrl server, RepositoryScope scope,
                               Options options = {});
    PersonalReplacementJournal(const PersonalReplacementJournal&) = delete;
    PersonalReplacementJournal& operator=(const PersonalReplacementJournal&) = delete;

    const QString& file() const { return file_; }
    const QUrl& server() const { return server_; }
    const RepositoryScope& scope() const { return scope_; }

    // The saved request, or none without a file. FormatError "Replacement journal is too
    // large", "Invalid replacement journal", the JSON reader's error, or the saved body's.
    QCoro::Task<std::optional<PersonalReplacementRequest>> load();
    // Stores the request unless an identical one is stored; StateError "A different
    // replacement is still pending" when another one is.
    QCoro::Task<void> save(PersonalReplacementRequest request);
    // Sends the saved request for that account and gives the verified receipt. StateError "No
    // replacement for the confirmed account"; FormatError "Replacement receipt does not match";
    // transport errors unchanged. The journal stays in every case.
    QCoro::Task<PersonalReplacementReceipt> publish(QString accountId,
                                                    std::shared_ptr<HttpSyncV5Transport> transport);
    // Deletes the file once the stored request is this one (StateError "Replacement completion
    // does not match"); SystemError when it cannot be deleted.
    QCoro::Task<void> complete(PersonalReplacementRequest request);

    // The saved request that the next move would send again, with the time of its copy; none
    // without a file. Errors as `load`.
    QCoro::Task<std::optional<PendingPersonalReplacement>> pending();
    // Forgets a pending move, whatever it holds (also a journal that cannot be read): the
    // file is deleted, so the next move prepares a fresh copy. The page offers it behind a
    // confirmation after a refusal that resending cannot overcome. Gives whether there was
    // a file; SystemError when it cannot be deleted.
    QCoro::Task<bool> discard();

private:
    class Turn;
    Turn takeTurn();
    struct Verified;

    QString file_;
    QUrl server_;
    RepositoryScope scope_;
    Options options_;
    bool busy_ = false;
    // The request last read or written, with the identity of its file: an unchanged file is
    // not read and checked again.
    std::shared_ptr<Verified> verified_;
};

}  // namespace vellumby
