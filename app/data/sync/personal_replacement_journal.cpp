/*
 * Turns a replacement request into a JSON file and back, checks it both ways and sends it to the
 * server. An operation first takes the busy turn, then does its blocking file work on a pool
 * thread, where the helpers share one remembered copy of the last checked file, recognised by its
 * stamp. The order of a move is save, publish, complete: publish sends what the file holds rather
 * than something its caller passes, and leaves the file for complete to delete. Discard deletes
 * without reading, so it also works on a journal that the other operations refuse.
 */
#include "data/sync/personal_replacement_journal.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <future>

#include "data/attachments/attachment_file_io.h"
#include "data/sync/http_sync_v5_transport.h"
#include "platform/durable_file_replace.h"
#include "platform/file_stamp.h"
#include "utils/errors.h"
#include "utils/format_error.h"
#include "utils/json_text.h"

namespace vellumby {

namespace {

using Json = nlohmann::ordered_json;

// A port or a path passes; another scheme, a user name before the host, a query or a fragment
// fails. The address that passes is written into the journal as text and compared with it at each
// full read.
bool isValidServer(const QUrl& server) {
    const QString scheme = server.scheme();
    return server.isValid() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !server.host().isEmpty() && server.userInfo().isEmpty() && !server.hasQuery() &&
           !server.hasFragment();
}

struct JournalFile {
    PersonalReplacementRequest request;
    QDateTime modifiedAt;
};

// The journal file as last read or written, checked.
struct VerifiedFile {
    // Means something only while `file` is set; an empty `file` makes the next read check the
    // journal in full.
    FileStamp stamp;
    std::optional<JournalFile> file;
};

// Blocking: runs on a pool thread.
std::optional<JournalFile> readJournal(const QString& file, const QString& sourceId,
                                       const QString& server, VerifiedFile& verified) {
    if (!attachment_io::entryExists(file)) return std::nullopt;
    attachment_io::FileHandle handle = attachment_io::openRegularForReading(file, true);
    const FileStamp stamp = fileStampOf(handle);
    // The profile and server are not compared again here: the remembered copy belongs to one
    // journal object, whose profile and server stay the same.
    if (verified.file && verified.stamp == stamp) return verified.file;
    // Forgotten before the checks, so a read that throws below leaves nothing remembered.
    verified.file.reset();
    if (stamp.size > PersonalReplacementJournal::kMaxFileBytes)
        throw FormatError(QStringLiteral("Replacement journal is too large"));
    std::string text;
    // The extra byte shows growth: a file measured at 100 bytes gets a buffer of 101, the first
    // 100 are read and the next read gives 0. A file measured at exactly the limit that has grown
    // since fills the extra byte and is refused below.
    text.resize(std::size_t(stamp.size) + 1);
    std::size_t filled = 0;
    while (filled < text.size()) {
        const qint64 count = handle.read(text.data() + filled, qint64(text.size() - filled));
        if (count == 0) break;
        filled += std::size_t(count);
    }
    // The file may have grown since it was measured; never read past the limit.
    if (filled > std::size_t(PersonalReplacementJournal::kMaxFileBytes))
        throw FormatError(QStringLiteral("Replacement journal is too large"));
    text.resize(filled);
    Json journal = json_text::parse(std::string_view(text),
                                    std::size_t(PersonalReplacementJournal::kMaxFileBytes));
    const FormatError invalid(QStringLiteral("Invalid replacement journal"));
    // Exactly four members, together with the four names looked up below, leaves no room for an
    // unknown one. Their order is not checked.
    if (!journal.is_object() || journal.size() != 4) throw invalid;
    for (const char* key : {"version", "source_id", "server", "request"})
        if (!journal.contains(key)) throw invalid;
    const Json& version = journal["version"];
    // The number must be an integer in the JSON text: 1 passes, 1.0 is read as a floating-point
    // number and fails.
    if (!version.is_number_integer() || version.get<std::int64_t>() != 1) throw invalid;
    // A journal made for another profile, or below for another server, counts as invalid and not
    // as absent, so it is neither sent nor overwritten by a save.
    if (!journal["source_id"].is_string() ||
        journal["source_id"].get<std::string>() != sourceId.toStdString()) {
        throw invalid;
    }
    if (!journal["server"].is_string() ||
        journal["server"].get<std::string>() != server.toStdString()) {
        throw invalid;
    }
    if (!journal["request"].is_string()) throw invalid;
    // Swapping with an empty string gives the buffer's memory back, which clear() need not do.
    // With a body of many megabytes this avoids holding the raw text beside the parsed one while
    // the request is built.
    std::string().swap(text);
    // The body is moved out of the parsed JSON, not copied, so `journal` must not be used for it
    // afterwards.
    JournalFile result{
        PersonalReplacementRequest::fromEncodedBody(std::make_shared<const std::string>(
            std::move(journal["request"].get_ref<std::string&>()))),
        QFileInfo(file).lastModified().toUTC()};
    verified = {stamp, result};
    return result;
}

QCoro::Task<std::optional<JournalFile>> readOffThread(QString file, QString sourceId,
                                                      QString server,
                                                      std::shared_ptr<VerifiedFile> verified) {
    // The lambda holds its own texts and a share of `verified`, so the pool thread uses nothing of
    // the journal object itself. The remembered copy has no lock; the caller's turn keeps a second
    // operation away from it.
    std::function<std::optional<JournalFile>()> read = [file, sourceId, server, verified] {
        return readJournal(file, sourceId, server, *verified);
    };
    co_return co_await attachment_io::offThread(personalReplacementWorkPool(), std::move(read));
}

// Writes the journal's text: the object of the four members, the request's body escaped as
// a JSON string piece by piece (the whole escaped copy is never held).
void writeJournalText(attachment_io::FileHandle& handle, const QString& sourceId,
                      const QString& server, const std::string& body) {
    // The head ends with the opening quote of the request's string; the closing quote follows
    // after the last piece.
    const std::string head = "{\"version\":1,\"source_id\":" + Json(sourceId.toStdString()).dump() +
                             ",\"server\":" + Json(server.toStdString()).dump() + ",\"request\":\"";
    handle.writeAll(head.data(), qint64(head.size()));
    constexpr std::size_t kPiece = 64 * 1024;
    for (std::size_t at = 0; at < body.size();) {
        // If a two-byte character lies at 65535 and 65536, `end` steps back from 65536 to 65535
        // and the character starts the next piece whole. Cut in two, it would make dump() throw,
        // as it refuses incomplete UTF-8.
        std::size_t end = std::min(body.size(), at + kPiece);
        // A piece never ends inside a UTF-8 sequence.
        while (end < body.size() && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
        const std::string escaped = Json(body.substr(at, end - at)).dump();
        // Drops the quotes that dump() puts around each piece: a"b is dumped as six characters,
        // and the four between the outer quotes are written.
        handle.writeAll(escaped.data() + 1, qint64(escaped.size()) - 2);
        at = end;
    }
    handle.writeAll("\"}", 2);
}

// Blocking: replaces the journal durably (a work file forced to the disk and renamed over it,
// the folder's entries forced to the disk). `readBack` ends once the body was read back (and
// raises what made it fail): the work file becomes the journal only after it.
void writeJournal(const QString& file, const QString& sourceId, const QString& server,
                  const PersonalReplacementJournal::Options& options, VerifiedFile& verified,
                  const PersonalReplacementRequest& request, std::future<void>& readBack) {
    // From here until the new file is stamped nothing is remembered, so a write that fails midway
    // cannot leave an old copy in use.
    verified.file.reset();
    const QString folder = QFileInfo(file).absolutePath();
    attachment_io::makePrivateFolders(folder);
    replaceFileDurably(
        file,
        [&](attachment_io::FileHandle& handle) {
            writeJournalText(handle, sourceId, server, request.encodedBody());
        },
        [&](const QString& step, const QString& path) {
            // Waits before the caller's own callback sees this step. A future gives its result
            // once; the other get(), in save, is on a path that never comes here.
            if (step == QLatin1String("file_synced")) readBack.get();
            if (options.onStep) options.onStep(step, path);
        });
    // The journal is already in place here, so a failure to open it again does not fail the save.
    try {
        const attachment_io::FileHandle written = attachment_io::openRegularForReading(file, true);
        verified = {fileStampOf(written),
                    JournalFile{request, QFileInfo(file).lastModified().toUTC()}};
    } catch (const SystemError&) {
        // Not known as verified: the next read checks the file again.
    }
}

// Blocking: gives whether there was a file.
bool deleteJournal(const QString& file, VerifiedFile& verified) {
    verified.file.reset();
    if (!attachment_io::entryExists(file)) return false;
    if (!QFile::remove(file)) throw SystemError(QStringLiteral("Cannot delete %1").arg(file));
    // Without this a power loss could bring the deleted entry back, and a finished move would look
    // pending again.
    attachment_io::syncFolder(QFileInfo(file).absolutePath());
    return true;
}

}  // namespace

// Adds nothing to VerifiedFile; it lets the header name the type without knowing its contents.
struct PersonalReplacementJournal::Verified : VerifiedFile {};

// Holds the journal's busy flag for one operation.
class PersonalReplacementJournal::Turn {
public:
    // Throws before setting the flag. A constructor that throws runs no destructor, so the refused
    // call does not clear the flag of the operation that is running.
    explicit Turn(bool& busy) : busy_(&busy) {
        if (busy) throw StateError(QStringLiteral("Replacement journal is busy"));
        busy = true;
    }
    // The source loses its pointer, so the flag is cleared once, by the last holder.
    Turn(Turn&& other) noexcept : busy_(std::exchange(other.busy_, nullptr)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
        if (busy_) *busy_ = false;
    }

private:
    // Points into the journal object, which must therefore outlive its running operations.
    bool* busy_;
};

PersonalReplacementJournal::PersonalReplacementJournal(QString file, QUrl server,
                                                       RepositoryScope scope, Options options)
    : file_(std::move(file)),
      server_(std::move(server)),
      scope_(std::move(scope)),
      options_(std::move(options)),
      verified_(std::make_shared<Verified>()) {
    if (!scope_.isLocalProfile() || !isValidServer(server_)) {
        throw ArgumentError(QStringLiteral("journal"),
                            QStringLiteral("Invalid replacement journal scope/server"),
                            server_.toString());
    }
}

PersonalReplacementJournal::Turn PersonalReplacementJournal::takeTurn() { return Turn(busy_); }

QCoro::Task<std::optional<PersonalReplacementRequest>> PersonalReplacementJournal::load() {
    // Lives in the coroutine's frame, so the journal stays busy across the wait and is freed on
    // return as well as on an exception.
    Turn turn = takeTurn();
    std::optional<JournalFile> saved =
        co_await readOffThread(file_, scope_.uuid(), server_.toString(), verified_);
    if (!saved) co_return std::nullopt;
    co_return std::move(saved->request);
}

QCoro::Task<void> PersonalReplacementJournal::save(PersonalReplacementRequest request) {
    Turn turn = takeTurn();
    // Everything is captured by value, since the work runs on another thread.
    std::function<void()> write = [file = file_, source = scope_.uuid(),
                                   server = server_.toString(), request, options = options_,
                                   verified = verified_] {
        // The body must read back as itself before it may be kept: read back on a thread of
        // its own while the journal is written and forced to the disk, unless it was read back
        // already (while its blobs were sent).
        std::future<void> readBack;
        // A future that is already fulfilled lets the code below call get() in both cases.
        if (request.readsBack()) {
            std::promise<void> done;
            readBack = done.get_future();
            done.set_value();
        } else {
            // The parsed result is dropped; what counts is whether parsing throws. The future of
            // std::async waits for its thread when destroyed, so an exception from readJournal
            // below still leaves no thread running.
            readBack = std::async(std::launch::async, [body = request.sharedBody()] {
                PersonalReplacementRequest::fromEncodedBody(body);
            });
        }
        // An unreadable journal makes the save fail here instead of being replaced; discard clears
        // it.
        const std::optional<JournalFile> saved = readJournal(file, source, server, *verified);
        if (saved) {
            readBack.get();
            // Requests count as the same when their encoded bodies are equal byte for byte; the
            // file then keeps its time, and with it the copy time that pending gives.
            if (saved->request.encodedBody() == request.encodedBody()) return;
            throw StateError(QStringLiteral("A different replacement is still pending"));
        }
        writeJournal(file, source, server, options, *verified, request, readBack);
    };
    co_await attachment_io::offThread(personalReplacementWorkPool(), std::move(write));
}

QCoro::Task<PersonalReplacementReceipt> PersonalReplacementJournal::publish(
    QString accountId, std::shared_ptr<HttpSyncV5Transport> transport) {
    Turn turn = takeTurn();
    const QString account = RepositoryScope::onlineAccount(accountId).uuid();
    std::optional<JournalFile> saved =
        co_await readOffThread(file_, scope_.uuid(), server_.toString(), verified_);
    if (!saved || saved->request.confirmedAccountId() != account)
        throw StateError(QStringLiteral("No replacement for the confirmed account"));
    // Refers into `saved`, which stays in the coroutine's frame while the transport is awaited.
    const PersonalReplacementRequest& request = saved->request;
    const PersonalReplacementReceipt receipt =
        co_await transport->replacePersonal(request.confirmedAccountId(), request.operationId(),
                                            request.expectedGeneration(), request.sharedBody());
    // With an expected generation of 7 only a receipt for generation 8 and the same operation id
    // is accepted.
    if (receipt.operationId != request.operationId() ||
        receipt.personalDataGeneration != request.expectedGeneration() + 1) {
        throw FormatError(QStringLiteral("Replacement receipt does not match"));
    }
    co_return receipt;
}

QCoro::Task<void> PersonalReplacementJournal::complete(PersonalReplacementRequest request) {
    Turn turn = takeTurn();
    std::function<void()> remove = [file = file_, source = scope_.uuid(),
                                    server = server_.toString(), request, verified = verified_] {
        const std::optional<JournalFile> saved = readJournal(file, source, server, *verified);
        // A missing file is a mismatch too, so a second complete for the same request fails.
        if (!saved || saved->request.encodedBody() != request.encodedBody())
            throw StateError(QStringLiteral("Replacement completion does not match"));
        deleteJournal(file, *verified);
    };
    co_await attachment_io::offThread(personalReplacementWorkPool(), std::move(remove));
}

QCoro::Task<std::optional<PendingPersonalReplacement>> PersonalReplacementJournal::pending() {
    Turn turn = takeTurn();
    std::optional<JournalFile> saved =
        co_await readOffThread(file_, scope_.uuid(), server_.toString(), verified_);
    if (!saved) co_return std::nullopt;
    // The time comes from the file itself, so it survives a restart of the app.
    co_return PendingPersonalReplacement{saved->request.confirmedAccountId(),
                                         saved->request.operationId(),
                                         saved->request.expectedGeneration(), saved->modifiedAt};
}

QCoro::Task<bool> PersonalReplacementJournal::discard() {
    Turn turn = takeTurn();
    // Calls no readJournal, so the profile, server and format checks cannot stand in the way of
    // the deletion.
    std::function<bool()> remove = [file = file_, verified = verified_] {
        return deleteJournal(file, *verified);
    };
    co_return co_await attachment_io::offThread(personalReplacementWorkPool(), std::move(remove));
}

}  // namespace vellumby
