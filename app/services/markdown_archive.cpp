/*
 * Turns the rows and attachment files of one message into a zip archive of Markdown pages, a
 * data.json and a README. An Encoder first gathers the entries in memory, attachments as
 * references to their local copies, then hands them to libzip, which reads them when the archive
 * is closed. A callback source streams and checks the attachments during that close. The archive
 * grows in a work file beside the target and takes the target's name after it is complete and
 * synced, so a failed or cancelled writing leaves an earlier target as it was. The message must
 * outlive the whole call, since entries and lookups point into it.
 */
#include "services/markdown_archive.h"

#include <zip.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>

#include "data/attachments/attachment_file_io.h"
#include "data/sync/streaming_sha256.h"
#include "domain/documents/page_content.h"
#include "platform/shared_library.h"
#include "utils/errors.h"
#include "utils/format_error.h"
#include "utils/type_error.h"
#include "utils/utf8_text.h"

namespace vellumby {

namespace markdown_archive {

namespace {

using Json = nlohmann::ordered_json;

// `rowsOf` returns a reference, so the empty list it falls back on has to outlive the call.
const Json kEmptyRows = Json::array();

// The rows of `table`, or none.
const Json& rowsOf(const Json& tables, const char* table) {
    // A table that is absent and one that is not a list both count as empty, so the writers can
    // loop over the result without checking.
    const auto found = tables.find(table);
    return found != tables.end() && found->is_array() ? *found : kEmptyRows;
}

// A stored value as plain text: text as it is, numbers as digits, nothing for null.
QString plain(const Json& row, const char* column) {
    // A string is taken out directly because `dump` would put quotes and escapes around it; the
    // number 5 becomes "5". Absent and null columns both give an empty text, so a caller that must
    // tell them from a stored empty text asks `hasValue` or `optText`.
    const auto found = row.find(column);
    if (found == row.end() || found->is_null()) return {};
    if (found->is_string()) return textFromUtf8(found->get<std::string>());
    return QString::fromStdString(found->dump());
}

bool hasValue(const Json& row, const char* column) {
    const auto found = row.find(column);
    return found != row.end() && !found->is_null();
}

// Keeps a stored empty text apart from no value: "" gives an optional holding an empty string,
// null or an absent column gives nullopt, which is what lets callers use `value_or` for a default.
std::optional<QString> optText(const Json& row, const char* column) {
    if (!hasValue(row, column)) return std::nullopt;
    return plain(row, column);
}

// A text safe inside the brackets of a Markdown link.
QString label(const QString& text) {
    // The backslash is escaped along with the brackets, otherwise a name ending in one would
    // escape the link's own closing bracket. The text "a[1]" becomes "a\[1\]", and a CR LF pair
    // becomes two spaces.
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) {
            result += QStringLiteral("\\\\");
        } else if (c == QLatin1Char('[')) {
            result += QStringLiteral("\\[");
        } else if (c == QLatin1Char(']')) {
            result += QStringLiteral("\\]");
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            // Either ends a line for Markdown.
            result += QLatin1Char(' ');
        } else {
            result += c;
        }
    }
    return result;
}

// Rows of tables without a numeric position all count as 0.0, which leaves them in their stored
// order under the stable sort of `childrenOf`.
double positionOf(const Json& row) {
    const auto found = row.find("position");
    return found != row.end() && found->is_number() ? found->get<double>() : 0.0;
}

// The rows of `table` whose `column` is `id`, by position.
std::vector<const Json*> childrenOf(const Json& tables, const char* table, const char* column,
                                    const QString& id) {
    // The pointers lead into `tables`, which must not change while the result is in use. The scan
    // passes over the whole table for each parent.
    std::vector<const Json*> children;
    for (const Json& row : rowsOf(tables, table)) {
        // A null column reads as an empty text and would match an empty `id`; the second test
        // keeps such rows out.
        if (plain(row, column) == id && hasValue(row, column)) children.push_back(&row);
    }
    // Stable, so that rows with equal positions keep the order in which they were read and the
    // same snapshot gives the same text.
    std::stable_sort(children.begin(), children.end(),
                     [](const Json* a, const Json* b) { return positionOf(*a) < positionOf(*b); });
    return children;
}

// libzip's calls, from its library loaded at the first archive (a start writes none).
struct ZipCalls {
    // Each type is taken from the declaration in zip.h, without a call by name that would bind the
    // app library to libzip at its start. Code here must go through this table; a direct `zip_...`
    // call would bring that binding back.
    decltype(&zip_error_init) errorInit;
    decltype(&zip_error_fini) errorFini;
    decltype(&zip_stat_init) statInit;
    decltype(&zip_error_to_data) errorToData;
    decltype(&zip_source_make_command_bitmap) sourceMakeCommandBitmap;
    decltype(&zip_error_set) errorSet;
    decltype(&zip_open) open;
    decltype(&zip_error_init_with_code) errorInitWithCode;
    decltype(&zip_error_strerror) errorStrerror;
    decltype(&zip_strerror) strerror;
    decltype(&zip_discard) discard;
    decltype(&zip_register_cancel_callback_with_state) registerCancelCallbackWithState;
    decltype(&zip_dir_add) dirAdd;
    decltype(&zip_source_function) sourceFunction;
    decltype(&zip_source_buffer) sourceBuffer;
    decltype(&zip_file_add) fileAdd;
    decltype(&zip_source_free) sourceFree;
    decltype(&zip_set_file_compression) setFileCompression;
    decltype(&zip_close) close;
};

ZipCalls loadZipCalls() {
    // The opening and each symbol lookup throw a SystemError on failure, so a table is returned
    // only with all of its pointers filled. A call added to ZipCalls needs its line here too, as
    // the members have no default value.
    void* library = shared_library::open(VELLUMBY_LIBZIP_FILE);
    using shared_library::function;
    ZipCalls calls;
    calls.errorInit = function<decltype(zip_error_init)>(library, "zip_error_init");
    calls.errorFini = function<decltype(zip_error_fini)>(library, "zip_error_fini");
    calls.statInit = function<decltype(zip_stat_init)>(library, "zip_stat_init");
    calls.errorToData = function<decltype(zip_error_to_data)>(library, "zip_error_to_data");
    calls.sourceMakeCommandBitmap = function<decltype(zip_source_make_command_bitmap)>(
        library, "zip_source_make_command_bitmap");
    calls.errorSet = function<decltype(zip_error_set)>(library, "zip_error_set");
    calls.open = function<decltype(zip_open)>(library, "zip_open");
    calls.errorInitWithCode =
        function<decltype(zip_error_init_with_code)>(library, "zip_error_init_with_code");
    calls.errorStrerror = function<decltype(zip_error_strerror)>(library, "zip_error_strerror");
    calls.strerror = function<decltype(zip_strerror)>(library, "zip_strerror");
    calls.discard = function<decltype(zip_discard)>(library, "zip_discard");
    calls.registerCancelCallbackWithState =
        function<decltype(zip_register_cancel_callback_with_state)>(
            library, "zip_register_cancel_callback_with_state");
    calls.dirAdd = function<decltype(zip_dir_add)>(library, "zip_dir_add");
    calls.sourceFunction = function<decltype(zip_source_function)>(library, "zip_source_function");
    calls.sourceBuffer = function<decltype(zip_source_buffer)>(library, "zip_source_buffer");
    calls.fileAdd = function<decltype(zip_file_add)>(library, "zip_file_add");
    calls.sourceFree = function<decltype(zip_source_free)>(library, "zip_source_free");
    calls.setFileCompression =
        function<decltype(zip_set_file_compression)>(library, "zip_set_file_compression");
    calls.close = function<decltype(zip_close)>(library, "zip_close");
    return calls;
}

// Loaded once; a failed loading is tried again by the next archive.
const ZipCalls& zipCalls() {
    // A static whose initializer throws stays uninitialized, which is what makes the next call try
    // again. Its initialization is also guarded by the language when several threads arrive at
    // once.
    static const ZipCalls calls = loadZipCalls();
    return calls;
}

// An attachment's local copy as libzip reads it while the archive is written: opened when
// libzip starts the entry, hashed as it streams, and refused (failing the archive) when its
// bytes are no longer the verified size and SHA-256. Owned by its zip source, which frees it.
class AttachmentEntrySource {
public:
    // `file`, `cancelled` and `failure` are kept by reference or pointer and used when libzip
    // closes or discards the archive, so they must live until then. `cancelled` may be null.
    AttachmentEntrySource(const MarkdownArchiveFile& file, const std::atomic<bool>* cancelled,
                          QString* failure)
        : file_(file), cancelled_(cancelled), failure_(failure), modified_(std::time(nullptr)) {
        // `error_` is the state libzip asks for through ZIP_SOURCE_ERROR; it has to be initialized
        // before a command can set it and is released in the destructor.
        zipCalls().errorInit(&error_);
    }
    ~AttachmentEntrySource() { zipCalls().errorFini(&error_); }

    // The plain function libzip calls for each command; `state` is the reader that was given to
    // `sourceFunction`. An exception becomes the return value -1 with its text kept as the reason
    // for the failure.
    static zip_int64_t call(void* state, void* data, zip_uint64_t length,
                            zip_source_cmd_t command) {
        auto* source = static_cast<AttachmentEntrySource*>(state);
        // Nothing may be thrown through libzip.
        try {
            return source->handle(data, length, command);
        } catch (const std::exception& error) {
            return source->fail(ZIP_ER_INTERNAL, QString::fromUtf8(error.what()));
        }
    }

private:
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        // libzip drives the entry through these commands: a stat for the size, then open, repeated
        // reads and close, with free at the end of the source's life. A result of -1 sends it to
        // ZIP_SOURCE_ERROR for the cause.
        switch (command) {
            case ZIP_SOURCE_OPEN:
                try {
                    // Opened here and not when the entry is added, so that an export with many
                    // attachments does not hold all their files open at once.
                    fileHandle_ = attachment_io::openRegularForReading(file_.localFile, true);
                } catch (const SystemError& error) {
                    return fail(ZIP_ER_OPEN, error.message());
                }
                // Count, check mark and hash start anew with each opening; what an earlier pass
                // left over would make an unchanged file fail the comparison.
                read_ = 0;
                checked_ = false;
                sha256_.reset();
                return 0;
            case ZIP_SOURCE_READ:
                return read(static_cast<char*>(data), length);
            case ZIP_SOURCE_CLOSE:
                fileHandle_.close();
                return 0;
            case ZIP_SOURCE_STAT: {
                // (libzip's ZIP_SOURCE_GET_ARGS, with the loaded call.)
                if (length < sizeof(zip_stat_t)) {
                    zipCalls().errorSet(&error_, ZIP_ER_INVAL, 0);
                    return -1;
                }
                auto* stat = static_cast<zip_stat_t*>(data);
                zipCalls().statInit(stat);
                // Only the fields marked in `valid` are read by libzip. The size is the verified
                // one, which `read` then enforces, and the time is that of the reader's creation,
                // not the local copy's own.
                stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
                stat->size = zip_uint64_t(file_.sizeBytes);
                stat->mtime = modified_;
                return zip_int64_t(sizeof(zip_stat_t));
            }
            case ZIP_SOURCE_ERROR:
                // Copies the error codes into libzip's buffer, from which it makes the archive's
                // error.
                return zipCalls().errorToData(&error_, data, length);
            case ZIP_SOURCE_FREE:
                // The reader ends its own life here, so nothing may touch it after this command
                // and nobody else may delete it once the source exists.
                delete this;
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                // The list ends at -1. Seeking is not offered, so libzip reads the entry from
                // front to back, as a running hash needs. A command added to the switch must be
                // named here as well.
                return zipCalls().sourceMakeCommandBitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                          ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                          ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                zipCalls().errorSet(&error_, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    zip_int64_t read(char* data, zip_uint64_t length) {
        // A cancellation is seen at each block, which stops a large attachment in the middle. The
        // reason stays empty, as the caller tells a cancellation by the flag.
        if (cancelled_ && cancelled_->load()) return fail(ZIP_ER_CANCELLED, {});
        qint64 count = 0;
        try {
            // The length is capped at the largest int, 2147483647; a shorter read is allowed, as
            // libzip asks again until it gets 0.
            count = fileHandle_.read(
                data, qint64(std::min<zip_uint64_t>(length, std::numeric_limits<int>::max())));
        } catch (const SystemError& error) {
            return fail(ZIP_ER_READ, error.message());
        }
        read_ += count;
        // Catches a file that grew: with a verified size of 10, a read that brings the total to 12
        // fails before its bytes are hashed or handed on.
        if (read_ > file_.sizeBytes) return changed();
        if (count > 0) sha256_.addData(data, count);
        // The digest is compared as soon as the verified size is reached, so the last block is not
        // handed over before the check, or at the end of the file, which catches a file that
        // became shorter. An empty attachment gets its check on the first read, with a count of 0.
        // `checked_` keeps the hash from being finished twice when libzip reads once more for the
        // end.
        if ((count == 0 || read_ == file_.sizeBytes) && !checked_) {
            checked_ = true;
            if (read_ != file_.sizeBytes ||
                QString::fromLatin1(sha256_.result().toHex()) != file_.sha256) {
                return changed();
            }
        }
        return count;
    }

    zip_int64_t changed() {
        return fail(ZIP_ER_INCONS, QStringLiteral("The attachment file %1 changed after it was "
                                                  "checked")
                                       .arg(file_.localFile));
    }

    zip_int64_t fail(int code, const QString& why) {
        zipCalls().errorSet(&error_, code, 0);
        // The first reason is kept and later ones are dropped, since a follow-up error would hide
        // the cause. `zipInto` prefers this text to libzip's own message.
        if (!why.isEmpty() && failure_->isEmpty()) *failure_ = why;
        return -1;
    }

    // Reference and pointers to things `zipInto` and its caller own; the reader frees none of
    // them.
    const MarkdownArchiveFile& file_;
    const std::atomic<bool>* cancelled_;
    QString* failure_;
    time_t modified_;
    zip_error_t error_;
    attachment_io::FileHandle fileHandle_;
    StreamingSha256 sha256_;
    qint64 read_ = 0;
    bool checked_ = false;
};

// Asked by libzip while it writes the archive; any result other than 0 makes the close fail. It
// covers the text entries too, whose buffers do not pass through AttachmentEntrySource.
int exportCancelled(zip_t*, void* cancelled) {
    return static_cast<const std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

// Collects the archive's entries by path and writes them out in one go. It is meant for a single
// `write`: entries and index lines pile up in its members and are not cleared.
class Encoder {
public:
    explicit Encoder(const MarkdownArchiveMessage& message) : message_(message) {
        for (const auto& [id, path] : message.paths) paths_.insert(id, path);
        // The lookup holds pointers to the message's own rows, so links find their attachment
        // without a scan of the table for each one.
        for (const Json& attachment : rowsOf(message.tables, "attachments")) {
            attachments_.insert(plain(attachment, "id"), &attachment);
        }
        for (const MarkdownArchiveFile& file : message.files) {
            // The index is the size before the push, so the first file gets 0. Attachments come
            // first and the generated texts follow them.
            fileIndex_.insert(file.path, int(files_.size()));
            files_.push_back({file.path, {}, &file});
        }
    }

    void write(const QString& target, const std::atomic<bool>* cancelled) {
        // The writers run before the README because each page they add appends its line to
        // `index_`, which the README prints. The zip comes last, when no entry can be replaced any
        // more.
        writeDocuments();
        writeSharedPages();
        writePeople();
        addFile(QStringLiteral("data.json"), dataJson());
        addFile(QStringLiteral("README.md"), readme());
        zipInto(target, cancelled);
    }

private:
    // An entry of the archive: Markdown or JSON text, or an attachment's file.
    struct Entry {
        // With `attachment` set, the content is streamed from that file and `bytes` stays empty;
        // otherwise `bytes` is the content.
        QString path;
        QByteArray bytes;
        const MarkdownArchiveFile* attachment = nullptr;
    };

    void addFile(const QString& path, QByteArray bytes) {
        const auto found = fileIndex_.find(path);
        // A text with a path already taken replaces the earlier entry in its place, an attachment
        // included, so the archive keeps one entry per path.
        if (found != fileIndex_.end()) {
            files_[size_t(*found)] = {path, std::move(bytes), nullptr};
            return;
        }
        fileIndex_.insert(path, int(files_.size()));
        files_.push_back({path, std::move(bytes), nullptr});
    }

    // An address like "attachment:a1" becomes the link to the file stored for the id a1. The "../"
    // leads from the page's folder up to the archive's root, where the stored paths begin. An id
    // without a path, or any other address, stays as written.
    QString resolveImage(const QString& source) const {
        const QUrl url(source);
        if (url.isValid() && url.scheme() == QLatin1String("attachment")) {
            const auto found = paths_.find(url.path());
            if (found != paths_.end()) return linkPath(QStringLiteral("../") + *found);
        }
        return source;
    }

    QString pageMarkdown(const Json& row) const {
        // No content gives an empty body. Content that does not parse makes the conversion throw;
        // for the user's own documents that ends the export, while `sharedPageMarkdown` catches
        // it.
        const std::optional<QString> content = optText(row, "content");
        if (!content) return {};
        return PageContent::markdown(
            *content, [this](const QString& source) { return resolveImage(source); });
    }

    // A shared page's content comes from whichever program another member uses: one that
    // does not read as page content goes into the page's file as it is stored, so that it
    // neither fails the export of everything else nor is left out.
    QString sharedPageMarkdown(const Json& row) const {
        try {
            return pageMarkdown(row);
        } catch (const FormatError&) {
        } catch (const TypeError&) {
        }
        return optText(row, "content").value_or(QString());
    }

    QString attachmentBlock(const QString& parentId, const char* parentType) const {
        QString block;
        for (const Json* link :
             childrenOf(message_.tables, "attachment_links", "parent_id", parentId)) {
            // The lookup goes by id alone, and the type decides whether the link belongs to this
            // kind of parent.
            if (plain(*link, "parent_type") != QLatin1String(parentType)) continue;
            const QString attachmentId = plain(*link, "attachment_id");
            const Json* attachment = attachments_.value(attachmentId, nullptr);
            // The name is the link's own, else the attachment's original name, else the bare id. A
            // stored empty display name counts as a name, hence the test for a value and not for
            // an empty text.
            QString name = optText(*link, "display_name").value_or(QString());
            if (!hasValue(*link, "display_name")) {
                name = attachment && hasValue(*attachment, "original_name")
                           ? plain(*attachment, "original_name")
                           : attachmentId;
            }
            // An attachment without a path in the archive is named in a quote line instead, so the
            // page still shows that something belonged there. With a path, an image "p.png" at
            // assets/a1.png gives "![p.png](../assets/a1.png)" and other kinds the same without
            // the exclamation mark.
            const auto path = paths_.find(attachmentId);
            if (path != paths_.end()) {
                const bool image =
                    attachment && plain(*attachment, "kind") == QLatin1String("image");
                block += QStringLiteral("\n") + (image ? QStringLiteral("!") : QString()) +
                         QStringLiteral("[") + label(name) + QStringLiteral("](") +
                         linkPath(QStringLiteral("../") + *path) + QStringLiteral(")");
            } else {
                block += QStringLiteral("\n> Missing attachment: ") + label(name);
            }
            block += QLatin1Char('\n');
        }
        return block;
    }

    // The file's front matter from `metadata` (entries whose value is null are left out), the
    // title as heading and the body; the index gets a line for it.
    void addMarkdown(const QString& path, const QString& title, const QString& body,
                     const std::vector<std::pair<const char*, Json>>& metadata) {
        // Values are written as JSON, so a text stands in quotes with its line breaks escaped and
        // cannot end the front matter early: the id d1 gives the line id: "d1".
        QStringList front;
        for (const auto& [key, value] : metadata) {
            if (value.is_null()) continue;
            front.append(QString::fromLatin1(key) + QStringLiteral(": ") +
                         QString::fromStdString(value.dump()));
        }
        QString headline = title;
        // A heading ends at the line break, so a title of several lines would spill into the body.
        headline.replace(QLatin1Char('\n'), QLatin1Char(' '));
        headline.replace(QLatin1Char('\r'), QLatin1Char(' '));
        const QString text = QStringLiteral("---\n") + front.join(QLatin1Char('\n')) +
                             QStringLiteral("\n---\n\n# ") + headline + QStringLiteral("\n\n") +
                             body + QLatin1Char('\n');
        addFile(path, text.toUtf8());
        // The README lies at the archive's root, so its link takes the path without "../".
        index_.append(QStringLiteral("- [") + label(title) + QStringLiteral("](") + linkPath(path) +
                      QStringLiteral(")"));
    }

    // Gives the value with its JSON type, where `plain` would turn it into text; an absent column
    // becomes null, which `addMarkdown` leaves out.
    static Json field(const Json& row, const char* column) {
        const auto found = row.find(column);
        return found == row.end() ? Json(nullptr) : *found;
    }

    void writeDocuments() {
        // Columns of a note that Markdown has no place for; those with a value follow the note's
        // text as HTML comments, in this order.
        static const char* const kNoteColumns[] = {
            "created_at",   "updated_at",           "scheduled_on",
            "scheduled_at", "scheduled_local_date", "scheduled_local_time",
            "utc_offset",   "recurrence_rule",      "category_id",
        };
        for (const Json& document : rowsOf(message_.tables, "documents")) {
            const QString id = plain(document, "id");
            const bool journal = plain(document, "document_type") == QLatin1String("journal");
            // A journal page is titled by its day and its content is taken as plain text, while
            // other documents are converted from page content.
            const QString title = plain(document, journal ? "journal_date" : "title");
            QString body = journal ? plain(document, "content") : pageMarkdown(document);
            for (const Json* note : childrenOf(message_.tables, "notes", "document_id", id)) {
                body += QStringLiteral("\n\n<!-- note: ") + plain(*note, "id") +
                        QStringLiteral(" -->\n");
                const QString status = plain(*note, "task_status");
                // An active task becomes an open checkbox, a completed one a ticked box; a note
                // with another status or none gets no mark.
                const QString mark = status == QLatin1String("active") ? QStringLiteral("- [ ] ")
                                     : status == QLatin1String("completed")
                                         ? QStringLiteral("- [x] ")
                                         : QString();
                QString raw = plain(*note, "raw_content");
                // The following lines are indented by two spaces so that they stay inside the list
                // item: an active "a\nb" becomes "- [ ] a" and then "  b".
                if (!mark.isEmpty()) raw.replace(QLatin1Char('\n'), QStringLiteral("\n  "));
                body += mark + raw + QLatin1Char('\n');
                for (const char* column : kNoteColumns) {
                    if (!hasValue(*note, column)) continue;
                    body += QStringLiteral("<!-- ") + QString::fromLatin1(column) +
                            QStringLiteral(": ") +
                            QString::fromStdString(field(*note, column).dump()) +
                            QStringLiteral(" -->\n");
                }
                body += attachmentBlock(plain(*note, "id"), "note");
            }
            body += attachmentBlock(id, "page");
            // The id in a page's file name keeps pages with the same title apart; without it the
            // second would replace the first in `addFile`. A journal file is named by its day
            // alone.
            const QString path =
                journal ? QStringLiteral("journal/") + safeExportName(title) + QStringLiteral(".md")
                        : QStringLiteral("pages/") + safeExportName(title) + QLatin1Char('-') +
                              safeExportName(id) + QStringLiteral(".md");
            addMarkdown(path, title, body,
                        {{"id", field(document, "id")},
                         {"type", field(document, "document_type")},
                         {"date", journal ? field(document, "journal_date") : Json(nullptr)},
                         {"created_at", field(document, "created_at")},
                         {"updated_at", field(document, "updated_at")}});
        }
    }

    void writeSharedPages() {
        for (const Json& page : rowsOf(message_.tables, "shared_page_cache")) {
            const QString id = plain(page, "shared_page_id");
            const QString title = plain(page, "title");
            // The line break after the content keeps the first attachment from joining the last
            // line of the page.
            const QString body =
                sharedPageMarkdown(page) + QLatin1Char('\n') + attachmentBlock(id, "shared_page");
            // The "shared-" prefix marks these files among the user's own pages, with which they
            // share the folder.
            addMarkdown(QStringLiteral("pages/shared-") + safeExportName(title) + QLatin1Char('-') +
                            safeExportName(id) + QStringLiteral(".md"),
                        title, body,
                        {{"id", field(page, "shared_page_id")},
                         {"type", Json("shared_page")},
                         {"version", field(page, "current_version")}});
        }
    }

    void writePeople() {
        for (const Json& person : rowsOf(message_.tables, "people")) {
            const QString id = plain(person, "id");
            QString body;
            // These texts come as paragraphs of their own, in this order; the ones without a value
            // leave no gap.
            for (const char* column : {"circle", "how_we_met", "important_now"}) {
                if (hasValue(person, column))
                    body += plain(person, column) + QStringLiteral("\n\n");
            }
            for (const Json* alias :
                 childrenOf(message_.tables, "person_aliases", "person_id", id)) {
                body += QStringLiteral("- ") + plain(*alias, "alias") + QLatin1Char('\n');
            }
            for (const Json* fact : childrenOf(message_.tables, "person_facts", "person_id", id)) {
                body += QStringLiteral("- ") + plain(*fact, "value") + QLatin1Char('\n');
            }
            for (const Json* date :
                 childrenOf(message_.tables, "person_important_dates", "person_id", id)) {
                // A part without a value leaves its place empty: day 5 and month 11 without a year
                // are written as "5.11.".
                body += QStringLiteral("- ") + plain(*date, "label") + QStringLiteral(": ") +
                        plain(*date, "day") + QLatin1Char('.') + plain(*date, "month") +
                        QLatin1Char('.') + plain(*date, "year") + QLatin1Char('\n');
            }
            for (const Json* event :
                 childrenOf(message_.tables, "person_events", "person_id", id)) {
                body += QStringLiteral("\n## ") + plain(*event, "occurred_on") +
                        QStringLiteral(" — ") + plain(*event, "title") + QStringLiteral("\n\n") +
                        plain(*event, "details") + QLatin1Char('\n') +
                        attachmentBlock(plain(*event, "id"), "person_event");
            }
            // The default applies to a missing name only; an empty one stays an empty title, while
            // `safeExportName` still gives the file name a word.
            const QString title =
                optText(person, "display_name").value_or(QStringLiteral("Person"));
            addMarkdown(QStringLiteral("people/person-") + safeExportName(title) +
                            QLatin1Char('-') + safeExportName(id) + QStringLiteral(".md"),
                        title, body, {{"id", field(person, "id")}, {"type", Json("person")}});
        }
    }

    QByteArray dataJson() const {
        Json assetPaths = Json::object();
        // Keys are attachment ids and values the paths inside the archive, so that a reader of
        // data.json can find the file of a row.
        for (const auto& [id, path] : message_.paths)
            assetPaths[id.toStdString()] = path.toStdString();
        Json missing = Json::array();
        for (const QString& each : message_.missing) missing.push_back(each.toStdString());
        const Json data = {
            {"format", "tessmark-markdown"},
            {"version", 1},
            {"exported_at", message_.exportedAt.toStdString()},
            {"timestamp_unit", "milliseconds_since_unix_epoch"},
            {"tables", message_.tables},
            {"asset_paths", std::move(assetPaths)},
            {"missing_files", std::move(missing)},
        };
        // Indented by two spaces, with non-ASCII characters written as they are. Bytes that are
        // not valid UTF-8 are replaced; the default handler would throw and end the export over
        // one damaged text.
        return QByteArray::fromStdString(
            data.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }

    QByteArray readme() const {
        QString text = QStringLiteral("# Tessmark export\n\n") + message_.exportedAt +
                       QStringLiteral(
                           "\n\njournal/ — daily journal; pages/ — pages and cached shared pages; "
                           "people/ — people and their history; assets/ — attachments.\n\n"
                           "Snapshot of data available on this device. data.json preserves fields "
                           "and relationships (timestamps are Unix milliseconds). Authentication "
                           "credentials and sync internals are excluded. Import is not yet "
                           "implemented.\n\n") +
                       index_.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
        // The section appears only when something is missing. The names go through `label`, so a
        // line break in one cannot split its list item.
        if (!message_.missing.isEmpty()) {
            QStringList lines;
            for (const QString& each : message_.missing)
                lines.append(QStringLiteral("- ") + label(each));
            text += QStringLiteral("## Missing attachments\n\n") + lines.join(QLatin1Char('\n')) +
                    QLatin1Char('\n');
        }
        return text.toUtf8();
    }

    // The archive in a work file beside `target`, renamed over it once complete and synced.
    void zipInto(const QString& target, const std::atomic<bool>* cancelled) {
        // It lies in the target's folder, and so on the same file system, which the rename at the
        // end needs in order to replace the target in one step.
        const QString work = workFileBeside(target);
        // The work file is made first, empty and the owner's alone: libzip writes the archive
        // into a file of its own beside it with the rights of the file it will replace, so the
        // journal in it is never readable by others, not even while it is written.
        attachment_io::createExclusive(work).close();
        int openError = 0;
        // Truncation makes libzip ignore the content of the existing file, which is empty and not
        // a zip. Nothing is written yet; that happens at the close.
        zip_t* archive = zipCalls().open(QFile::encodeName(work).constData(),
                                         ZIP_CREATE | ZIP_TRUNCATE, &openError);
        if (!archive) {
            attachment_io::removeQuietly(work);
            zip_error_t error;
            // Without an archive there is no handle to ask, so the code is turned into text
            // through an error of its own. The text belongs to that error and is copied before
            // `errorFini` releases it.
            zipCalls().errorInitWithCode(&error, openError);
            const QString reason = QString::fromUtf8(zipCalls().errorStrerror(&error));
            zipCalls().errorFini(&error);
            throw SystemError(
                QStringLiteral("Could not start the archive %1: %2").arg(work, reason));
        }
        // The readers write their reason here through a pointer, so it has to outlive the archive.
        QString failure;
        // Ends the writing for good: it always throws, and the code after a call relies on that.
        // The reason is copied first because libzip's text goes with the archive. Discarding also
        // frees the sources already added, and with them their readers. With the flag set, the
        // outcome is reported as a cancellation whatever step failed.
        const auto fail = [&](const char* what) {
            const QString reason =
                failure.isEmpty() ? QString::fromUtf8(zipCalls().strerror(archive)) : failure;
            zipCalls().discard(archive);  // libzip's own work file goes with it
            attachment_io::removeQuietly(work);
            if (cancelled && cancelled->load()) throw MarkdownExportCancelled();
            throw SystemError(QStringLiteral("Could not write the archive (%1): %2")
                                  .arg(QLatin1String(what), reason));
        };
        if (cancelled) {
            // libzip takes the state as a plain `void*`, hence the cast; the callback only loads
            // the flag.
            zipCalls().registerCancelCallbackWithState(archive, exportCancelled, nullptr,
                                                       const_cast<std::atomic<bool>*>(cancelled));
        }
        // The folders are added by themselves, so they exist in the archive even when no entry
        // falls into them.
        for (const char* folder : {"journal/", "pages/", "people/", "assets/"}) {
            if (zipCalls().dirAdd(archive, folder, ZIP_FL_ENC_UTF_8) < 0) fail(folder);
        }
        for (const Entry& entry : files_) {
            zip_source_t* source = nullptr;
            if (entry.attachment) {
                auto* reader = new AttachmentEntrySource(*entry.attachment, cancelled, &failure);
                // A source that was made owns the reader and deletes it through ZIP_SOURCE_FREE.
                // When none was made, that command does not come and the reader is deleted here.
                source = zipCalls().sourceFunction(archive, AttachmentEntrySource::call, reader);
                if (!source) delete reader;
            } else {
                // The 0 tells libzip not to free the bytes. They remain the entry's and are read
                // at the close, so `files_` must not change until then.
                source = zipCalls().sourceBuffer(archive, entry.bytes.constData(),
                                                 zip_uint64_t(entry.bytes.size()), 0);
            }
            if (!source) fail("file");
            const QByteArray name = entry.path.toUtf8();
            // Success hands the source to the archive; after a failure it still belongs to this
            // code and is freed before `fail`. Later failures must not free it, as the discard
            // does so.
            const zip_int64_t index = zipCalls().fileAdd(archive, name.constData(), source,
                                                         ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) {
                zipCalls().sourceFree(source);
                fail("file");
            }
            // Level 0 stands for the method's default level, not for storing without compression.
            if (zipCalls().setFileCompression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) <
                0) {
                fail("compression");
            }
        }
        // Every entry is read and written here, on this thread; a cancellation stops it.
        if (zipCalls().close(archive) < 0) fail("close");
        try {
            // A cancellation can arrive after libzip last asked; this is the last look at the flag
            // before the target is replaced.
            if (cancelled && cancelled->load()) throw MarkdownExportCancelled();
            // The content is synced before the rename, so that after a crash the target's name
            // cannot lead to a half-written archive. The folder's sync then makes the rename
            // itself last.
            attachment_io::openRegularForReading(work, false).sync();
            attachment_io::renameReplacing(work, target);
            attachment_io::syncFolder(QFileInfo(target).absolutePath());
        } catch (...) {
            attachment_io::removeQuietly(work);
            throw;
        }
    }

    // Not a copy: the rows, files and paths the members below point to belong to the caller's
    // message.
    const MarkdownArchiveMessage& message_;
    QHash<QString, QString> paths_;
    QHash<QString, const Json*> attachments_;
    std::vector<Entry> files_;
    // Holds positions and not pointers, as `files_` moves its entries when it grows.
    QHash<QString, int> fileIndex_;
    QStringList index_;
};

// Names that Windows keeps for devices, whatever their case and extension: "con.txt" has the stem
// CON and counts, "COM1" counts, "COM0" and "COMMA" do not.
bool isDeviceName(const QString& name) {
    static const QStringList kPlain = {QStringLiteral("CON"), QStringLiteral("PRN"),
                                       QStringLiteral("AUX"), QStringLiteral("NUL")};
    const QString upper = name.toUpper();
    const QString stem = upper.section(QLatin1Char('.'), 0, 0);
    // Alone, or followed by a dot.
    if (upper != stem && !upper.startsWith(stem + QLatin1Char('.'))) return false;
    if (kPlain.contains(stem)) return true;
    if (stem.size() == 4 &&
        (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))) {
        const QChar digit = stem.at(3);
        return digit >= QLatin1Char('1') && digit <= QLatin1Char('9');
    }
    return false;
}

// Windows drops dots and spaces at the end of a file name, so two names differing only there would
// meet in one file.
QString trimTrailingDotsAndSpaces(QString text) {
    while (!text.isEmpty() &&
           (text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char(' ')))) {
        text.chop(1);
    }
    return text;
}

}  // namespace

QString workFileBeside(const QString& target) {
    // The Id128 form is 32 hex digits without braces or dashes, of which 12 are kept, so "x.zip"
    // becomes "x.zip." with 12 digits and ".part". The random part keeps two exports to one target
    // from sharing a work file.
    return target + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128).left(12) +
           QStringLiteral(".part");
}

QString safeExportName(const QString& text) {
    // Characters that Windows refuses in a name, the path separators among them; they and the
    // control characters become underscores, so "a/b: c" turns into "a_b_ c" and a title cannot
    // add a folder.
    static const QString kReserved = QStringLiteral("<>:\"/\\|?*");
    QString name;
    name.reserve(text.size());
    for (const QChar c : text) {
        name += kReserved.contains(c) || c.unicode() < 0x20 ? QLatin1Char('_') : c;
    }
    name = trimTrailingDotsAndSpaces(name).trimmed();
    // Whole code points up to 160 UTF-8 bytes.
    qsizetype bytes = 0;
    // `bytes` counts UTF-8 while `end` counts UTF-16 units, which is what `left` takes. A code
    // point from 0x10000 on is 4 bytes and 2 units, so a surrogate pair is never cut in half. A
    // title of 200 Cyrillic letters, 2 bytes each, is cut after 80.
    qsizetype end = 0;
    for (const uint codePoint : name.toUcs4()) {
        const int length = codePoint < 0x80      ? 1
                           : codePoint < 0x800   ? 2
                           : codePoint < 0x10000 ? 3
                                                 : 4;
        if (bytes + length > 160) break;
        bytes += length;
        end += codePoint >= 0x10000 ? 2 : 1;
    }
    // Trimmed a second time, because the cut can leave a dot or a space at the new end.
    name = trimTrailingDotsAndSpaces(name.left(end));
    if (isDeviceName(name)) name.prepend(QLatin1Char('_'));
    // Last, so that no step after it can leave nothing (a lone dot once trimmed).
    if (name.isEmpty()) name = QStringLiteral("untitled");
    return name;
}

QString linkPath(const QString& path) {
    // Split first so that the slashes stay separators. The rest is encoded as UTF-8 bytes: "a b/c"
    // becomes "a%20b/c". The characters in the argument are left as they are.
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString& segment : segments) {
        segment = QString::fromLatin1(segment.toUtf8().toPercentEncoding("!~*'()"));
    }
    return segments.join(QLatin1Char('/'));
}

void write(const MarkdownArchiveMessage& message, const QString& target,
           const std::atomic<bool>* cancelled) {
    // Works on the calling thread from start to end; the encoder lives for this one call, and
    // `message` must not change during it. A null `cancelled` means the export cannot be stopped.
    Encoder(message).write(target, cancelled);
}

}  // namespace markdown_archive

// A type of its own, so that a caller can tell a wanted stop from the SystemError of a failed
// export.
MarkdownExportCancelled::MarkdownExportCancelled()
    : Error(QStringLiteral("The export was cancelled")) {}

}  // namespace vellumby
