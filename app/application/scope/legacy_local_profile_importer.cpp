/*
 * Brings the files of an old local folder into an open local-profile database, then renames the
 * folder so that later openings pass it by. A run lists and hashes the files, then writes
 * categories, people, journals and pages in that order, because tasks refer to the categories and
 * people mapped before them. New ids are derived from the scope's UUID and the item's path or old
 * id, so a repeated run arrives at the same ones. A failure of an item's own is noted and passed
 * over; another one stops the import. The manifest beside the database lets a later run resume
 * what was left out.
 */
#include "application/scope/legacy_local_profile_importer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "data/attachments/attachment_file_io.h"
#include "data/database/sqlite_error.h"
#include "data/sync/streaming_sha256.h"
#include "domain/attachments/attachment_errors.h"
#include "domain/documents/page_content.h"
#include "domain/repositories/categories_repository.h"
#include "models/person.h"
#include "models/person_event.h"
#include "sync/contracts/sync_v5_title_key.h"
#include "utils/clock.h"
#include "utils/format_error.h"
#include "utils/json_text.h"
#include "utils/name_based_uuid.h"
#include "utils/task_content_parser.h"
#include "utils/task_schedule.h"
#include "utils/type_error.h"
#include "utils/utf8_text.h"

Q_LOGGING_CATEGORY(lcLegacyImport, "LegacyImport")

namespace vellumby {

namespace {

using Json = nlohmann::ordered_json;

// A name given to `add` must be listed here, or its amount is not counted. The order is also that
// of the counts in the result and in the manifest.
const QStringList kCountKeys = {QStringLiteral("journals"),   QStringLiteral("pages"),
                                QStringLiteral("notes"),      QStringLiteral("tasks"),
                                QStringLiteral("people"),     QStringLiteral("events"),
                                QStringLiteral("categories"), QStringLiteral("attachments")};

// One MiB at a time; `digestBounded` reuses a single buffer of this size, so its memory does not
// grow with the file.
constexpr qint64 kReadChunkBytes = 1024 * 1024;

// An item of the old folder that is not imported: for a reason of its own, or (`retry`) for
// one the user can mend, such as the rights to read it, so that a later opening tries again.
class SkippedItem : public Error {
public:
    // The reason becomes the error's message and the manifest's "reason"; a detail that is not
    // empty becomes the entry's "error".
    explicit SkippedItem(QString reason, QString detail = {}, bool retry = false)
        : Error(std::move(reason)), detail_(std::move(detail)), retry_(retry) {}
    const QString& detail() const { return detail_; }
    bool retry() const { return retry_; }

private:
    QString detail_;
    // Goes into the manifest as "retry". One such entry keeps the old folder in place and makes
    // the next opening resume the import.
    bool retry_;
};

// A file that cannot be opened or read, or a folder that cannot be listed, just now.
SkippedItem unreadable(const QString& reason, const QString& detail) {
    return SkippedItem(reason, detail, true);
}

// Whether `path` is `folder` itself or lies beneath it (every path lies beneath "").
bool liesUnder(const QString& path, const QString& folder) {
    // The added slash keeps "assets2/a.png" from lying under "assets".
    return folder.isEmpty() || path == folder || path.startsWith(folder + u'/');
}

// One regular file that really lies inside the old folder.
struct SourceFile {
    QString listedPath;  // as found under the folder (links not resolved)
    QString relative;    // relative to the folder, "/"-separated
    QString realPath;    // links resolved: the file that is read
    qint64 size = 0;
    QString sha256;
};

// Both paths must have their links resolved, since this compares text. A root that ends in "/"
// already gets no second slash, and "/data/old2" is not inside "/data/old".
bool isInside(const QString& root, const QString& path) {
    return path == root || path.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

// Reads a whole file of at most `cap` bytes, chunk by chunk.
QByteArray readBounded(const QString& file, qint64 cap) {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        throw unreadable(QStringLiteral("unreadable"), input.errorString());
    QByteArray bytes;
    while (true) {
        const QByteArray chunk = input.read(kReadChunkBytes);
        if (chunk.isEmpty()) break;
        // Tested before the append, so the buffer does not grow past `cap` even when the file gets
        // longer while it is read. A file of exactly `cap` bytes passes.
        if (bytes.size() + chunk.size() > cap) throw SkippedItem(QStringLiteral("file_too_large"));
        bytes.append(chunk);
    }
    // An empty chunk means the end of the file or an error alike, and the error state tells them
    // apart. Without this test a half-read file would be imported as if it were whole.
    if (input.error() != QFileDevice::NoError)
        throw unreadable(QStringLiteral("unreadable"), input.errorString());
    return bytes;
}

// The size and SHA-256 of a file of at most `cap` bytes, streamed.
std::pair<qint64, QString> digestBounded(const QString& file, qint64 cap) {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        throw unreadable(QStringLiteral("unreadable"), input.errorString());
    StreamingSha256 hash;
    qint64 size = 0;
    QByteArray chunk(kReadChunkBytes, Qt::Uninitialized);
    while (true) {
        const qint64 read = input.read(chunk.data(), chunk.size());
        // This form of read gives -1 for an error and 0 at the end, so a broken read cannot pass
        // for a finished digest.
        if (read < 0) throw unreadable(QStringLiteral("unreadable"), input.errorString());
        if (read == 0) break;
        size += read;
        if (size > cap) throw SkippedItem(QStringLiteral("file_too_large"));
        hash.addData(chunk.constData(), read);
    }
    return {size, QString::fromLatin1(hash.result().toHex())};
}

// The text form of a JSON value: a string as it is, anything else as its JSON text.
std::optional<QString> textForm(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return textFromUtf8(value.get_ref<const std::string&>());
    // An id written as the number 7 becomes "7", so that it can be found again by the text of a
    // task's category reference.
    return QString::fromStdString(value.dump());
}

// A valid document with another top level, such as a list, fails with FormatError. An import step
// takes that as the item's own failure and goes on; `resume` drops the earlier manifest for it.
Json parseObject(const QByteArray& bytes) {
    Json json = json_text::parse(bytes);
    if (!json.is_object()) throw FormatError(QStringLiteral("Expected JSON object"));
    return json;
}

// The text of a Markdown day or page: UTF-8, or the encoding that a byte order mark at its
// start names (an editor's "Unicode" is UTF-16). The mark is its encoding's signature, not text.
QString markdownText(const QByteArray& bytes) {
    // Without a byte order mark encodingForData gives nothing and the bytes are read as UTF-8.
    // Bytes that are invalid in the encoding become replacement characters instead of failing the
    // file.
    QStringDecoder decoder(
        QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8));
    return decoder(bytes);
}

// The notes of a Markdown day or page: "- " starts a note, other non-blank lines continue it.
QStringList splitNotes(const QString& text) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    // A note's index in this list is part of its key and thereby of its id. Splitting by other
    // rules would make a resumed run miss the notes that an earlier run wrote.
    QStringList notes;
    std::optional<QString> current;
    const auto closeCurrent = [&] {
        if (!current) return;
        QString note = *current;
        while (!note.isEmpty() && note.back().isSpace()) note.chop(1);
        if (!note.trimmed().isEmpty()) notes.push_back(note);
        current.reset();
    };
    for (QString line : text.split(lineBreak)) {
        while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
        qsizetype indent = 0;
        while (indent < line.size() && line.at(indent).isSpace()) ++indent;
        // The marker may be indented, so an item of a nested list becomes a note of its own.
        if (line.mid(indent).startsWith(QStringLiteral("- "))) {
            closeCurrent();
            QString rest = line.mid(indent + 2);
            while (!rest.isEmpty() && rest.back().isSpace()) rest.chop(1);
            current = rest;
        } else if (!line.trimmed().isEmpty()) {
            // A continuing line keeps its indentation, and blank lines are dropped: the lines "-
            // a", "  b", "" and "c" give one note of the three lines "a", "  b" and "c". Text
            // before the first marker forms a note too.
            if (current)
                *current += u'\n' + line;
            else
                current = line;
        }
    }
    // The last note has no following marker to close it.
    closeCurrent();
    return notes;
}

// A Markdown link or image; its first group is the link target.
const QRegularExpression& markdownLink() {
    static const QRegularExpression link(QStringLiteral("!?\\[[^\\]]*\\]\\(([^)]+)\\)"));
    return link;
}

// The asset path that a link target names, if it names one: without query and fragment,
// with "/" separators and without one leading "./" or "../".
std::optional<QString> managedAssetPath(QString target) {
    // For example "..\assets\a.png?x=1#p" loses its query and fragment, gets "/" separators and
    // then loses "../", which leaves "assets/a.png".
    target = target.section(u'?', 0, 0).section(u'#', 0, 0);
    target.replace(u'\\', u'/');
    if (target.startsWith(QStringLiteral("./")))
        target.remove(0, 2);
    else if (target.startsWith(QStringLiteral("../")))
        target.remove(0, 3);
    // One leading step is taken off and no more, so "../../assets/a.png" names no managed asset,
    // and neither does a web address.
    if (!target.startsWith(QStringLiteral("assets/"))) return std::nullopt;
    return target;
}

// The asset paths that a Markdown text links to, in order, duplicates kept.
QStringList managedAssetPaths(const QString& text) {
    QStringList paths;
    for (auto it = markdownLink().globalMatch(text); it.hasNext();)
        if (const auto path = managedAssetPath(it.next().captured(1))) paths.push_back(*path);
    return paths;
}

// `text` with every whole link target that names an asset of `idMap` replaced by
// "attachment:" and the asset's id; the same path inside another target or outside a link
// stays as it is.
QString linkedToAttachments(const QString& text, const Json& idMap) {
    QString linked;
    qsizetype copied = 0;
    for (auto it = markdownLink().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const auto path = managedAssetPath(match.captured(1));
        if (!path) continue;
        // Builds the same key that `importAttachments` records: the cleaned path, so
        // "assets/./a.png" finds the id of "assets/a.png". A link whose asset has no recorded id
        // keeps its target.
        const auto id =
            idMap.find((QStringLiteral("attachment:") + QDir::cleanPath(*path)).toStdString());
        if (id == idMap.end() || !id->is_string()) continue;
        // Copies from the end of the last replaced target up to this one, so labels and brackets
        // pass unchanged. A match passed over above leaves `copied` where it was, and its text
        // goes along with a later copy.
        linked += QStringView(text).mid(copied, match.capturedStart(1) - copied);
        linked += QStringLiteral("attachment:") + QString::fromStdString(id->get<std::string>());
        copied = match.capturedEnd(1);
    }
    // With nothing replaced this copies the whole text, so callers can compare the result with the
    // input to see whether a link changed.
    linked += QStringView(text).mid(copied);
    return linked;
}

// Expects the extension in lower case and without its dot. An empty result means that
// `importAttachments` passes the file over without noting it as skipped.
std::optional<RepositoryAttachmentKind> attachmentKindOf(const QString& extension) {
    static const QStringList images = {"jpg", "jpeg", "png", "gif", "bmp", "webp"};
    static const QStringList documents = {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx",
                                          "txt", "rtf", "csv",  "odt", "ods",  "odp"};
    static const QStringList videos = {"mp4", "mov", "avi", "mkv", "webm", "m4v"};
    if (images.contains(extension)) return RepositoryAttachmentKind::image;
    if (documents.contains(extension)) return RepositoryAttachmentKind::document;
    if (videos.contains(extension)) return RepositoryAttachmentKind::video;
    return std::nullopt;
}

// Not each extension that `attachmentKindOf` accepts has an entry here: a "docx" is a document
// with the general type application/octet-stream.
QString mimeTypeOf(const QString& extension) {
    static const QList<std::pair<QString, QString>> types = {
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"},
        {"gif", "image/gif"},  {"webp", "image/webp"}, {"pdf", "application/pdf"},
        {"mp4", "video/mp4"},  {"txt", "text/plain"}};
    for (const auto& [name, type] : types)
        if (name == extension) return type;
    return QStringLiteral("application/octet-stream");
}

// A category's "order" as a position: a number cut toward zero; one that no position holds
// (beyond the 64-bit range, or not finite) fails with ArgumentError.
qint64 legacyOrder(const Json& order) {
    // Whole numbers in range are taken as they are. Going through a double would change some of
    // those beyond 2^53.
    if (order.is_number_unsigned() &&
        order.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
        return qint64(order.get<std::uint64_t>());
    if (order.is_number_integer() && !order.is_number_unsigned()) return order.get<qint64>();
    // Reached by fractions and by unsigned numbers past the range; 2.9 gives 2 and -2.9 gives -2.
    // The value must be a number, which `importCategories` tests first. The negated test below
    // refuses a NaN as well, since its comparisons are false.
    const double cut = std::trunc(order.get<double>());
    // 2^63 is the first double past the range; -2^63 is the range's own first value.
    if (!(cut >= -9223372036854775808.0 && cut < 9223372036854775808.0))
        throw ArgumentError(QStringLiteral("order"),
                            QStringLiteral("must be a number a position can hold"),
                            QString::fromStdString(order.dump()));
    return qint64(cut);
}

// The date of a task's date text ("day.month[.year]"), none unless it is a real date.
std::optional<QDate> legacyDate(const std::optional<QString>& text, const QDate& journalDay) {
    if (!text) return std::nullopt;
    const QStringList parts = text->split(u'.');
    if (parts.size() < 2) return std::nullopt;
    bool dayOk = false, monthOk = false, yearOk = true;
    const int day = parts[0].toInt(&dayOk);
    const int month = parts[1].toInt(&monthOk);
    // Three parts carry a year, while "5.3" takes the year of the journal day. In "5.3." the third
    // part is empty and thus no number, so the text gives no date.
    int year = parts.size() == 3 ? parts[2].toInt(&yearOk) : journalDay.year();
    if (!dayOk || !monthOk || !yearOk) return std::nullopt;
    // Short years belong to the 2000s: "5.3.24" is 2024-03-05.
    if (year < 100) year += 2000;
    // A day that does not exist, such as "30.2", is refused here, whereas the name of a journal
    // file rolls over to the next month.
    const QDate date(year, month, day);
    if (!date.isValid()) return std::nullopt;
    return date;
}

// Whether an important date names a day of the year: a month and a day in it, in its year when
// it has one (1 to 9999), else in a leap year.
bool namesADay(int day, int month, std::optional<int> year) {
    if (year && (*year < 1 || *year > 9999)) return false;
    if (month < 1 || month > 12 || day < 1) return false;
    // Without a year the test uses 2000, a leap year, so 29 February is accepted; with the year
    // 2023 the month has 28 days and the same date is refused.
    return day <= QDate(year.value_or(2000), month, 1).daysInMonth();
}

// One run of the import over the files of the old folder.
class ImportRun {
public:
    // Members are initialized in the order of their declaration. `realRoot_` reads `root_` and
    // `namespace_` reads `bindings_`, because the parameters have been moved from by then, so
    // those declarations must keep their order.
    ImportRun(std::shared_ptr<DriftAppBindings> bindings, QString root, LegacyImportOptions options)
        : bindings_(std::move(bindings)),
          root_(std::move(root)),
          realRoot_(QFileInfo(root_).canonicalFilePath()),
          options_(options),
          namespace_(bindings_->scope().uuid()),
          idMap_(Json::object()) {
        for (const auto& key : kCountKeys) counts_.push_back({key, 0});
    }

    // Meant for one call per object: the list of files is added to and not cleared.
    QCoro::Task<void> run(QString manifestFile);
    const QList<std::pair<QString, qint64>>& counts() const { return counts_; }
    // The paths left out for a reason the user can mend (the next opening tries them again).
    QStringList leftOut() const;

private:
    // Takes over what an earlier run of an import that is not complete yet wrote to the
    // manifest: its ids, counts and skipped items, and the paths it left out to try again.
    void resume(const QString& manifestFile);
    // Whether this run writes the rows of the file at `relative`: every file, unless it resumes
    // an earlier run, which wrote all but the files it left out.
    bool writes(const QString& relative) const;
    // Whether the earlier run imported the item of `key`.
    bool importedBefore(const QString& key) const {
        // Looks in the earlier map and not in `idMap_`, which also takes what this run records. In
        // a run that does not resume, the earlier map is empty and the answer is false.
        return earlierIds_.contains(key.toStdString());
    }
    // Whether the earlier run left out assets (they may be linked from any text).
    bool assetsLeftOut() const;
    // `walked` holds the resolved paths of the folders entered so far; the caller puts the root in
    // before the first call.
    void listFiles(const QString& folder, QSet<QString>& walked);
    void add(const char* key, qint64 amount = 1);
    void record(const QString& key, const QString& id) {
        idMap_[key.toStdString()] = id.toStdString();
    }
    // The same name in the same scope gives the same id. A resumed run relies on this to name the
    // parent of an attachment without having written that parent itself.
    QString nameBased(const QString& name) const { return nameBasedUuid(namespace_, name); }
    const SourceFile* find(const QString& relative) const;
    QList<const SourceFile*> filesUnder(const QString& prefix) const;
    // Whether a failure is the item's own (skip it) rather than the disk's, the database's or
    // paused writes' (stop the import).
    bool failsOnItsOwn(std::exception_ptr failure) const;
    void skip(const QString& path, std::exception_ptr failure);
    void skip(const QString& path, const QString& reason);

    QCoro::Task<void> importCategories();
    // The id of the live category whose name has the title key of `name`, if any.
    QCoro::Task<std::optional<QString>> categoryNamed(QString name);
    QCoro::Task<void> importPeople();
    // Imports the events in the folder of `profile`; the person's own row must be stored before.
    // When `personWritten` is false, it is limited to the event files that the earlier run left
    // out.
    QCoro::Task<void> importPerson(const SourceFile* profile, QString personId, bool personWritten);
    QCoro::Task<void> importJournals();
    QCoro::Task<void> importJournalNote(QString relative, QString documentId, QDate day,
                                        QDateTime createdAt, int index, QString text);
    QCoro::Task<void> importPages();
    QCoro::Task<void> importPage(const SourceFile* file);
    // Imports the attachments of a text; of a parent that this run does not write, only those
    // left out before. Gives whether it saved any.
    QCoro::Task<bool> importAttachments(QString parentId, QString text,
                                        RepositoryAttachmentParentType parentType,
                                        bool parentWritten);
    // A page written by the earlier run whose assets came in only now: its links are pointed
    // at them, unless the user changed the page since.
    QCoro::Task<void> relinkPage(QString pageId, QString text);
    void writeManifest(const QString& manifestFile) const;

    std::shared_ptr<DriftAppBindings> bindings_;
    QString root_;
    // The root with its links resolved. Resolved paths are compared with this one, while relative
    // paths are taken from `root_`.
    QString realRoot_;
    LegacyImportOptions options_;
    // The scope's UUID: the namespace of the derived ids, and the mark by which `resume` knows a
    // manifest as belonging to this scope.
    QString namespace_;
    SystemClock clock_;
    // Filled and sorted before the first import step. The steps hold pointers into this list, so
    // it must not change after that.
    QList<SourceFile> files_;
    QList<std::pair<QString, qint64>> counts_;
    // From an item's key, such as "attachment:assets/a.png", to its new id. It is written to the
    // manifest and also read during the run to rewrite the links of pages.
    Json idMap_;
    Json skipped_ = Json::array();
    // From the old category id to the new one. A category whose name was already taken points at
    // the category that holds the name.
    QHash<QString, QString> categories_;
    // From the old person id, as a note's person marker gives it, to the id of the stored person.
    QHash<QString, QString> people_;
    // Resuming: the id map of the earlier run and the paths it left out.
    Json earlierIds_ = Json::object();
    std::optional<QStringList> retrying_;
};

void ImportRun::add(const char* key, qint64 amount) {
    for (auto& [name, value] : counts_)
        if (name == QLatin1String(key)) value += amount;
}

void ImportRun::skip(const QString& path, const QString& reason) {
    skip(path, std::make_exception_ptr(SkippedItem(reason)));
}

void ImportRun::skip(const QString& path, std::exception_ptr failure) {
    // Rethrown to sort the failure by its type. SkippedItem must be caught before its base Error,
    // or its detail and its retry mark would be lost.
    try {
        std::rethrow_exception(failure);
    } catch (const SkippedItem& item) {
        Json entry = {{"path", path.toStdString()}, {"reason", item.message().toStdString()}};
        if (!item.detail().isEmpty()) entry["error"] = item.detail().toStdString();
        if (item.retry()) entry["retry"] = true;
        // A resumed run meets again what the earlier one skipped.
        if (std::find(skipped_.begin(), skipped_.end(), entry) == skipped_.end())
            skipped_.push_back(std::move(entry));
    } catch (const Error& error) {
        // Goes through the overload that wraps the text in a SkippedItem, so the entry is built in
        // the branch above, without a retry mark.
        skip(path, error.message());
    } catch (const std::exception& error) {
        skip(path, QString::fromUtf8(error.what()));
    }
}

bool ImportRun::failsOnItsOwn(std::exception_ptr failure) const {
    try {
        std::rethrow_exception(failure);
    } catch (const SkippedItem&) {
        return true;
    } catch (const FormatError&) {
        return true;
    } catch (const TypeError&) {
        return true;
    } catch (const ArgumentError&) {
        return true;
    } catch (const SqliteError& error) {
        // A violated constraint comes from the content of this row. Other database errors would
        // meet the next item too, so they stop the import.
        return error.isConstraintViolation();
    } catch (const AttachmentFileException& error) {
        // These two codes speak of the file itself; an error with another code stops the import.
        return error.code() == QLatin1String("empty_object") ||
               error.code() == QLatin1String("object_too_large");
    } catch (const StateError&) {
        // A row the repository refuses; a closed database stops the import.
        return !bindings_->database->connection().isClosed();
    } catch (...) {
        // What is not known to be the item's own stops the import. The old folder then stays in
        // place, because it is renamed after the run has come through.
        return false;
    }
}

void ImportRun::listFiles(const QString& folder, QSet<QString>& walked) {
    // A folder that cannot be listed would look empty.
    std::error_code listing;
    // Made for its error code alone: entryInfoList below gives an empty list for an unreadable
    // folder as well as for an empty one.
    std::filesystem::directory_iterator(
        std::filesystem::path(QFile::encodeName(folder).toStdString()), listing);
    if (listing) {
        // The root is noted as "", under which `liesUnder` puts each path, so the next run writes
        // every file. relativeFilePath would give "." here, which matches none of them.
        const QString relative = folder == root_ ? QString() : QDir(root_).relativeFilePath(folder);
        skip(relative,
             std::make_exception_ptr(unreadable(QStringLiteral("unlistable"),
                                                QString::fromLocal8Bit(listing.message()))));
        return;
    }
    // Hidden and system entries are asked for so that broken links, pipes and dot files turn up
    // too and are either listed as files or noted as skipped.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString listed = entry.absoluteFilePath();
        const QString relative = QDir(root_).relativeFilePath(listed);
        const QString real = entry.canonicalFilePath();
        // canonicalFilePath is empty when the target of a link does not exist.
        if (real.isEmpty()) {
            skip(relative, QStringLiteral("missing_link_target"));
            continue;
        }
        // Tested on the resolved path, so a link that lies in the folder but leads out of it is
        // left out.
        if (!isInside(realRoot_, real)) {
            skip(relative, QStringLiteral("outside_folder"));
            continue;
        }
        const QFileInfo target(real);
        if (target.isDir()) {
            // A link back to a folder already walked would loop.
            if (walked.contains(real)) {
                skip(relative, QStringLiteral("link_loop"));
                continue;
            }
            // Remembers the resolved path but goes on with the listed one, so files keep relative
            // paths as seen through the link. A second way to the same folder is left out even
            // where it makes no loop.
            walked.insert(real);
            listFiles(listed, walked);
            continue;
        }
        if (!target.isFile()) {
            skip(relative, QStringLiteral("not_regular_file"));
            continue;
        }
        // A file that is too large or unreadable does not enter the list, so no import step meets
        // it. Of the two, the unreadable one is marked for another try.
        try {
            const auto [size, sha256] = digestBounded(real, options_.maxFileBytes);
            files_.push_back({listed, relative, real, size, sha256});
        } catch (const SkippedItem&) {
            skip(relative, std::current_exception());
        }
    }
}

const SourceFile* ImportRun::find(const QString& relative) const {
    for (const auto& file : files_)
        if (file.relative == relative) return &file;
    return nullptr;
}

// A plain comparison of text: the prefix should end in "/", so that "people/ann/" does not take in
// "people/anna/". The sorted order of the list is kept.
QList<const SourceFile*> ImportRun::filesUnder(const QString& prefix) const {
    QList<const SourceFile*> found;
    for (const auto& file : files_)
        if (file.relative.startsWith(prefix)) found.push_back(&file);
    return found;
}

// Entries without the retry mark are final: they stay in the manifest but do not hold back the
// renaming of the folder.
QStringList ImportRun::leftOut() const {
    QStringList paths;
    for (const auto& entry : skipped_)
        if (entry.value("retry", false))
            paths.push_back(textFromUtf8(entry["path"].get_ref<const std::string&>()));
    return paths;
}

void ImportRun::resume(const QString& manifestFile) {
    if (!QFileInfo::exists(manifestFile)) return;
    Json earlier;
    try {
        earlier = parseObject(readBounded(manifestFile, options_.maxFileBytes));
    } catch (const std::exception& error) {
        // Not one this import can resume from: the whole import runs again.
        qCWarning(lcLegacyImport) << "Earlier manifest not read:" << error.what();
        return;
    }
    // A manifest of another scope, or one without the parts needed here, counts as none. Nothing
    // has been taken over at this point, so returning leaves a full import.
    if (earlier.value("destination_scope_uuid", std::string()) != namespace_.toStdString() ||
        !earlier.contains("skipped") || !earlier["skipped"].is_array() ||
        !earlier.contains("id_map") || !earlier["id_map"].is_object())
        return;
    QStringList retrying;
    Json kept = Json::array();
    for (const auto& entry : earlier["skipped"]) {
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
        // Entries to try again are not kept, since this run meets their paths anew and notes them
        // once more if they still fail.
        if (entry.value("retry", false))
            retrying.push_back(textFromUtf8(entry["path"].get_ref<const std::string&>()));
        else
            kept.push_back(entry);
    }
    // A complete manifest (an import interrupted before the folder moved) is not resumed.
    if (retrying.isEmpty()) return;
    retrying_ = retrying;
    earlierIds_ = earlier["id_map"];
    // Starts from the earlier ids, so that the new manifest holds those of both runs and links can
    // be resolved to assets imported before.
    idMap_ = earlierIds_;
    skipped_ = kept;
    // Counting goes on from the earlier numbers: 40 notes then and 2 now give 42. A count that is
    // missing or not a whole number starts at 0.
    if (earlier.contains("counts") && earlier["counts"].is_object())
        for (auto& [name, value] : counts_) {
            const auto found = earlier["counts"].find(name.toStdString());
            if (found != earlier["counts"].end() && found->is_number_integer())
                value = found->get<qint64>();
        }
}

bool ImportRun::writes(const QString& relative) const {
    if (!retrying_) return true;
    // A folder that could not be listed is noted as one path, so the files beneath it count as
    // left out as well.
    return std::any_of(retrying_->begin(), retrying_->end(),
                       [&](const QString& path) { return liesUnder(relative, path); });
}

QCoro::Task<void> ImportRun::run(QString manifestFile) {
    // Must come before the listing, which already adds skipped items: resuming replaces that list
    // and would throw them away.
    resume(manifestFile);
    QSet<QString> walked{realRoot_};
    listFiles(root_, walked);
    // Makes the order independent of how the file system lists entries. Event positions follow it,
    // and so does which of two pages with the same title is saved first.
    std::sort(files_.begin(), files_.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.listedPath < b.listedPath; });
    // Categories and people go first because the tasks in the journals look up both maps; an id
    // that is not mapped yet would leave a task without its category or person.
    co_await importCategories();
    co_await importPeople();
    co_await importJournals();
    co_await importPages();
    // Written when the steps have come through. If one of them stops the import, an earlier
    // manifest stays as it was and the next opening starts from it again.
    writeManifest(manifestFile);
}

QCoro::Task<void> ImportRun::importCategories() {
    const SourceFile* file = find(QStringLiteral("categories.json"));
    if (!file) co_return;
    Json list;
    try {
        const Json json = parseObject(readBounded(file->realPath, options_.maxFileBytes));
        // A missing or null "categories" counts as an empty list; another type fails the whole
        // file.
        list = json.contains("categories") ? json["categories"] : Json();
        if (list.is_null()) list = Json::array();
        if (!list.is_array()) throw TypeError(QStringLiteral("\"categories\" is not a list"));
    } catch (...) {
        if (!failsOnItsOwn(std::current_exception())) throw;
        skip(file->relative, std::current_exception());
        co_return;
    }
    const bool write = writes(file->relative);
    qint64 saved = 0;
    for (std::size_t index = 0; index < list.size(); ++index) {
        const Json& element = list[index];
        if (!element.is_object()) continue;
        std::exception_ptr failure;
        try {
            const auto id = textForm(element.value("id", Json()));
            const auto rawName = textForm(element.value("name", Json()));
            // Entries without an id or a name are passed over without a note in the manifest.
            if (!id || id->isEmpty() || !rawName || rawName->trimmed().isEmpty()) continue;
            if (!write) {
                // Imported before (or skipped then for a reason of its own).
                const QString key = QStringLiteral("category:") + *id;
                // Takes the id from the earlier map instead of deriving it, because a category
                // whose name was taken is mapped to another category's id.
                if (importedBefore(key))
                    categories_.insert(
                        *id, textFromUtf8(earlierIds_.at(key.toStdString()).get<std::string>()));
                continue;
            }
            const Json order = element.value("order", Json());
            if (!order.is_null() && !order.is_number())
                throw TypeError(QStringLiteral("\"order\" is not a number"));
            CategoryRecord category;
            category.id = nameBased(QStringLiteral("category:") + *id);
            category.name = rawName->trimmed();
            category.color = textForm(element.value("color", Json()));
            // Without an order of its own the category gets the number of those saved so far:
            // after two saved ones its position is 2.
            category.position = order.is_null() ? saved : legacyOrder(order);
            // co_await cannot stand in a catch block, so the handler sets this flag and the lookup
            // follows after it.
            bool taken = false;
            try {
                co_await bindings_->categoriesRepository->saveCategory(category);
            } catch (const CategoryNameTaken&) {
                taken = true;
            }
            if (taken) {
                // The name of a category before it, up to case, spacing and accents: one
                // category, under which its tasks go too.
                const auto holder = co_await categoryNamed(category.name);
                if (!holder) throw SkippedItem(QStringLiteral("name_taken"));
                categories_.insert(*id, *holder);
                record(QStringLiteral("category:") + *id, *holder);
                continue;
            }
            // Mapped after the save came through, so that no task refers to a category that was
            // not stored.
            categories_.insert(*id, category.id);
            record(QStringLiteral("category:") + *id, category.id);
            ++saved;
            add("categories");
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (!failsOnItsOwn(failure)) std::rethrow_exception(failure);
            // The number counts from zero: the third element is noted as "categories.json#2". The
            // elements after it are still imported.
            skip(file->relative + QStringLiteral("#") + QString::number(index), failure);
        }
    }
    // When nothing was saved, the order of the categories already there is left alone.
    if (saved == 0) co_return;
    // Old orders can repeat or leave gaps, as in 5, 5, 9. The full list, with the categories that
    // were there before, is handed back in the order in which the repository gives it.
    const auto current = co_await firstOf(bindings_->categoriesRepository->watchCategories());
    QStringList ids;
    for (const auto& category : current) ids.push_back(category.id);
    co_await bindings_->categoriesRepository->reorderCategories(ids);
}

QCoro::Task<std::optional<QString>> ImportRun::categoryNamed(QString name) {
    const QString key = normalizeSyncV5TitleKey(name);
    // Reads the list afresh, so a category saved a moment ago by the same loop is found too.
    for (const auto& category :
         co_await firstOf(bindings_->categoriesRepository->watchCategories())) {
        if (normalizeSyncV5TitleKey(category.name) == key) co_return category.id;
    }
    co_return std::nullopt;
}

QCoro::Task<void> ImportRun::importPeople() {
    for (const SourceFile* profile : filesUnder(QStringLiteral("people/"))) {
        if (QFileInfo(profile->relative).fileName() != QLatin1String("profile.json")) continue;
        const bool write = writes(profile->relative);
        std::exception_ptr failure;
        QString personId;
        // Whether events may be attached to this person: so for a profile that this run writes,
        // and for another one if the earlier run recorded the person.
        bool known = write;
        try {
            const Json json = parseObject(readBounded(profile->realPath, options_.maxFileBytes));
            const Person person = Person::fromJson(json, clock_);
            // A canonical UUID is kept in lower case. Otherwise the id comes from the profile's
            // path and not from its old id, so two profiles that share an old id stay two people.
            // The separators are part of the name; changing them would change the ids.
            personId = RepositoryScope::isCanonicalUuid(person.id())
                           ? person.id().toLower()
                           : nameBased(QStringLiteral("person:") +
                                       QDir::toNativeSeparators(profile->relative));
            if (!write) {
                known = importedBefore(QStringLiteral("person:") + person.id());
                // Not saved again, but still mapped, because a journal that this run brings in may
                // have tasks for this person.
                if (known) people_.insert(person.id(), personId);
            } else {
                PersonRecord record;
                record.id = personId;
                record.displayName = person.displayName();
                record.aliases = person.aliases();
                record.howWeMet = person.howWeMet();
                record.importantNow = person.importantNow();
                record.circle = repositoryPersonCircleFromStored(personCircleName(person.circle()));
                record.facts = person.facts();
                const auto& dates = person.importantDates();
                for (qsizetype index = 0; index < dates.size(); ++index) {
                    const auto& date = dates[index];
                    // A date that does not exist is left out alone, and the person is imported
                    // with the others.
                    if (!namesADay(date.day(), date.month(), date.year())) {
                        skip(profile->relative + QStringLiteral("#importantDates/") +
                                 QString::number(index),
                             QStringLiteral("invalid_date"));
                        continue;
                    }
                    PersonImportantDateRecord dateRecord;
                    // The person's id is part of the derived name, so the same old date id in two
                    // profiles gives two different ids.
                    dateRecord.id = RepositoryScope::isCanonicalUuid(date.id())
                                        ? date.id().toLower()
                                        : nameBased(QStringLiteral("person:") + personId +
                                                    QStringLiteral(":date:") + date.id());
                    dateRecord.label = date.label();
                    dateRecord.day = date.day();
                    dateRecord.month = date.month();
                    dateRecord.year = date.year();
                    record.importantDates.push_back(dateRecord);
                }
                record.createdAt = person.createdAt();
                record.updatedAt = person.updatedAt();
                co_await bindings_->peopleRepository->savePerson(record);
                people_.insert(person.id(), personId);
                // The local `record` hides the method of the same name, hence `this->`.
                this->record(QStringLiteral("person:") + person.id(), personId);
                add("people");
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!write) {
            // Imported before (or skipped then): its events left out then come in now.
            if (!failure && known) co_await importPerson(profile, personId, false);
            continue;
        }
        if (failure) {
            if (!failsOnItsOwn(failure)) std::rethrow_exception(failure);
            // The folder's events are left out along with the person, since they would have no
            // person to belong to.
            skip(profile->relative, failure);
            continue;
        }
        co_await importPerson(profile, personId, true);
    }
}

QCoro::Task<void> ImportRun::importPerson(const SourceFile* profile, QString personId,
                                          bool personWritten) {
    const QString folder = QFileInfo(profile->relative).path() + u'/';
    int index = 0;
    for (const SourceFile* file : filesUnder(folder)) {
        const QFileInfo info(file->relative);
        if (info.fileName() == QLatin1String("profile.json") ||
            info.suffix().toLower() != QLatin1String("json"))
            continue;
        // Counts the event files of the folder in path order, with those that are passed over or
        // fail below, so positions can have gaps.
        const int position = index++;
        if (!personWritten && !writes(file->relative)) continue;
        std::exception_ptr failure;
        try {
            const Json json = parseObject(readBounded(file->realPath, options_.maxFileBytes));
            const PersonEvent event = PersonEvent::fromJson(json, clock_);
            PersonEventRecord record;
            // Derived from the person and the file's path, not from the old event id, so two files
            // with the same old id stay two events.
            record.id =
                RepositoryScope::isCanonicalUuid(event.id())
                    ? event.id().toLower()
                    : nameBased(QStringLiteral("person:") + personId + QStringLiteral(":event:") +
                                QDir::toNativeSeparators(file->relative));
            record.personId = personId;
            record.occurredOn = event.occurredOn();
            record.title = event.title();
            record.details = event.details();
            record.position = position;
            co_await bindings_->peopleRepository->saveEvent(record);
            this->record(QStringLiteral("event:") + event.id(), record.id);
            add("events");
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (!failsOnItsOwn(failure)) std::rethrow_exception(failure);
            skip(file->relative, failure);
        }
    }
}

QCoro::Task<void> ImportRun::importJournals() {
    // The whole name must match, so "2024_01_05 copy.md" is no journal day. Such files are passed
    // over without a note.
    static const QRegularExpression dayName(
        QStringLiteral("\\A(\\d{4})_(\\d{2})_(\\d{2})\\.md\\z"));
    for (const SourceFile* file : filesUnder(QStringLiteral("journals/"))) {
        const auto match = dayName.match(QFileInfo(file->relative).fileName());
        if (!match.hasMatch()) continue;
        // Out-of-range days and months roll over (2024_02_30 is 2024-03-01).
        const QDate day = QDate(match.captured(1).toInt(), 1, 1)
                              .addMonths(match.captured(2).toInt() - 1)
                              .addDays(match.captured(3).toInt() - 1);
        // A name that comes to no day of the years 1 to 9999 (the year 0000, or 9999_12_32)
        // has no journal day to hold its notes: the file is left out as a whole.
        if (!day.isValid() || day.year() < 1 || day.year() > 9999) {
            skip(file->relative, QStringLiteral("invalid_date"));
            continue;
        }
        // The first moment of the day in local time, since the name gives a date and no time. The
        // day's notes and tasks share it as their creation time.
        const QDateTime createdAt = day.startOfDay();
        const QString documentId = nameBased(QStringLiteral("document:") + file->relative);
        const bool write = writes(file->relative);
        // Written before: only assets left out then are looked for.
        if (!write && !assetsLeftOut()) continue;
        QStringList notes;
        try {
            notes = splitNotes(markdownText(readBounded(file->realPath, options_.maxFileBytes)));
        } catch (...) {
            if (!failsOnItsOwn(std::current_exception())) throw;
            skip(file->relative, std::current_exception());
            continue;
        }
        if (!write) {
            for (int index = 0; index < notes.size(); ++index) {
                const QString noteKey =
                    QStringLiteral("note:") + file->relative + u':' + QString::number(index);
                // A note appended to the file since the earlier run has no recorded key and is
                // passed over, as it has no row that could hold an attachment.
                if (importedBefore(noteKey))
                    co_await importAttachments(nameBased(noteKey), notes[index],
                                               RepositoryAttachmentParentType::note, false);
            }
            continue;
        }
        record(QStringLiteral("document:") + file->relative, documentId);
        for (int index = 0; index < notes.size(); ++index)
            co_await importJournalNote(file->relative, documentId, day, createdAt, index,
                                       notes[index]);
        add("journals");
    }
}

QCoro::Task<void> ImportRun::importJournalNote(QString relative, QString documentId, QDate day,
                                               QDateTime createdAt, int index, QString text) {
    // Takes the id out of a comment such as "<!-- person:ann -->", here "ann".
    static const QRegularExpression personMarker(QStringLiteral("<!--\\s*person:([^\\s>]+)"));
    const QString noteKey = QStringLiteral("note:") + relative + u':' + QString::number(index);
    const QString id = nameBased(noteKey);
    record(noteKey, id);
    // Notes 0, 1 and 2 get the positions 0, 1024 and 2048, which leaves numbers free between
    // neighbours.
    const qint64 position = qint64(index) * 1024;
    std::exception_ptr failure;
    try {
        const TaskParseResult parsed = TaskContentParser::parse(text);
        if (!parsed.prefix) {
            JournalNoteRecord note;
            note.id = id;
            note.documentId = documentId;
            note.rawContent = text;
            note.position = position;
            note.createdAt = createdAt;
            co_await bindings_->journalRepository->saveNote(day, note);
            add("notes");
        } else {
            RepositoryTaskRecord task;
            task.id = id;
            task.documentId = documentId;
            task.rawContent = text;
            // A prefix other than DONE makes the task an active one.
            task.status = *parsed.prefix == QLatin1String("DONE") ? RepositoryTaskStatus::completed
                                                                  : RepositoryTaskStatus::active;
            const QDate date = legacyDate(parsed.date, day).value_or(day);
            // A time that names no time of the day ("25:00", "9:75") is none, as a date that
            // names no day is the journal's: the task comes in all the same.
            const std::optional<QTime> time = TaskSchedule::localTime(parsed.time);
            if (!time) {
                // A task has either this plain date or the timed fields below, not both.
                task.scheduledOn = date;
            } else {
                // The time is labelled as UTC and not converted: "09:30" stays 09:30 in the moment
                // and in the local time, with the offset "+00:00" to match.
                task.scheduledAt = QDateTime(date, *time, Qt::UTC);
                task.scheduledLocalDate = date;
                task.scheduledLocalTime = time->toString(QStringLiteral("HH:mm"));
                task.utcOffset = QStringLiteral("+00:00");
            }
            if (parsed.repetitionRule) task.recurrenceRule = parsed.repetitionRule->mid(1);
            // An id that is not mapped, for instance because its category was skipped, leaves the
            // task without a category instead of failing it. The person below is treated alike.
            if (parsed.categoryId && categories_.contains(*parsed.categoryId))
                task.categoryId = categories_.value(*parsed.categoryId);
            const auto marker = personMarker.match(text);
            if (marker.hasMatch() && people_.contains(marker.captured(1)))
                task.personId = people_.value(marker.captured(1));
            task.position = position;
            task.createdAt = createdAt;
            co_await bindings_->tasksRepository->saveTask(task);
            add("tasks");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!failsOnItsOwn(failure)) std::rethrow_exception(failure);
        skip(relative + u':' + QString::number(index), failure);
        // Without a stored note there is no parent, so its attachments are not imported from here.
        co_return;
    }
    // Runs after the save, as the attachments name the note as their parent. The note's text keeps
    // its links as written; rewriting them is done for pages.
    co_await importAttachments(id, text, RepositoryAttachmentParentType::note, true);
}

QCoro::Task<void> ImportRun::importPages() {
    for (const SourceFile* file : filesUnder(QStringLiteral("pages/"))) {
        const QFileInfo info(file->relative);
        // Files with "sync-conflict" in their name are passed over without a note in the manifest,
        // like files with another suffix.
        if (info.suffix().toLower() != QLatin1String("md") ||
            info.fileName().contains(QLatin1String("sync-conflict")))
            continue;
        co_await importPage(file);
    }
}

QCoro::Task<void> ImportRun::importPage(const SourceFile* file) {
    const QString pageId = nameBased(QStringLiteral("document:") + file->relative);
    const bool write = writes(file->relative);
    // A page written before is read again for the sake of assets left out then, and for that it
    // must have been recorded by the earlier run.
    if (!write &&
        (!assetsLeftOut() || !importedBefore(QStringLiteral("document:") + file->relative)))
        co_return;
    std::exception_ptr failure;
    try {
        const QStringList notes =
            splitNotes(markdownText(readBounded(file->realPath, options_.maxFileBytes)));
        if (!write) {
            const QString text = notes.join(QStringLiteral("\n\n"));
            if (co_await importAttachments(pageId, text, RepositoryAttachmentParentType::page,
                                           false))
                co_await relinkPage(pageId, text);
            co_return;
        }
        record(QStringLiteral("document:") + file->relative, pageId);
        // A page is stored as one text, yet its blocks get note keys and ids in the map, just as
        // the notes of a journal do.
        for (int index = 0; index < notes.size(); ++index) {
            const QString noteKey =
                QStringLiteral("note:") + file->relative + u':' + QString::number(index);
            record(noteKey, nameBased(noteKey));
        }
        // The list markers are gone by now: the lines "- a" and "- b" become "a" and "b" with a
        // blank line between them.
        const QString text = notes.join(QStringLiteral("\n\n"));
        PrivatePageRecord page;
        page.id = pageId;
        // Cuts off the last suffix alone, so "v1.2.md" is titled "v1.2".
        page.title = QFileInfo(file->relative).completeBaseName();
        page.content = PageContent::fromText(text);
        page.updatedAt = QFileInfo(file->realPath).lastModified().toUTC();
        // A title that another page holds (one differing in case only, or a page of the same
        // name in another folder) gives way to its first free numbered form, as in the app.
        if (co_await bindings_->pagesRepository->pageTitleExists(page.title, page.id))
            page = co_await bindings_->pagesRepository->addPageUnderFreeTitle(page);
        else
            co_await bindings_->pagesRepository->savePage(page);
        // The page is saved first because the attachments name it as their parent. Their ids are
        // recorded during this call, so the links can be rewritten after it, with a second save.
        co_await importAttachments(pageId, text, RepositoryAttachmentParentType::page, true);
        // The map also holds assets imported with other texts or by an earlier run, so links to
        // those are rewritten too.
        const QString linked = linkedToAttachments(text, idMap_);
        if (linked != text) {
            page.content = PageContent::fromText(linked);
            co_await bindings_->pagesRepository->savePage(page);
        }
        add("pages");
        // Each block of the page counts as a note, although no note row is written for it.
        add("notes", notes.size());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!failsOnItsOwn(failure)) std::rethrow_exception(failure);
        skip(file->relative, failure);
    }
}

QCoro::Task<void> ImportRun::relinkPage(QString pageId, QString text) {
    const QString linked = linkedToAttachments(text, idMap_);
    // Rebuilds what the earlier run stored: the same text, with links to the assets that had an id
    // then.
    const QString before = linkedToAttachments(text, earlierIds_);
    if (linked == before) co_return;
    auto page = co_await firstOf(bindings_->pagesRepository->watchPage(pageId));
    // The stored content must still be that text. A page that is gone or has been changed since is
    // left as it is.
    if (!page || page->content != PageContent::fromText(before)) co_return;
    page->content = PageContent::fromText(linked);
    co_await bindings_->pagesRepository->savePage(*page);
}

bool ImportRun::assetsLeftOut() const {
    if (!retrying_) return false;
    // True for "" and "assets", which have the asset folder in or beneath them, and for a path
    // inside it such as "assets/a.png".
    return std::any_of(retrying_->begin(), retrying_->end(), [](const QString& path) {
        return liesUnder(QStringLiteral("assets/"), path) ||
               path.startsWith(QLatin1String("assets/"));
    });
}

QCoro::Task<bool> ImportRun::importAttachments(QString parentId, QString text,
                                               RepositoryAttachmentParentType parentType,
                                               bool parentWritten) {
    bool saved = false;
    qint64 position = 0;
    for (const QString& path : managedAssetPaths(text)) {
        const QString normalised = QDir::cleanPath(path);
        // A target can begin with "assets/" and still climb out: "assets/../../a.png" is cleaned
        // to "../a.png".
        if (normalised == QLatin1String("..") || normalised.startsWith(QLatin1String("../")))
            continue;
        // Only files of the list: regular, inside the folder once links are resolved.
        const SourceFile* file = find(normalised);
        if (!file) continue;
        const QString extension = QFileInfo(file->relative).suffix().toLower();
        const auto kind = attachmentKindOf(extension);
        if (!kind) continue;
        const QString id = nameBased(QStringLiteral("attachment:") + normalised);
        if (!parentWritten && !writes(file->relative)) {
            // An asset imported before takes up its position all the same, so one that follows it
            // in the text gets a higher number.
            ++position;
            continue;
        }
        std::exception_ptr failure;
        try {
            // The file is stored before its metadata, so a failure here leaves no row without a
            // blob. Size and hash are those of the stored blob, not of the listing, as the file
            // may have changed in between.
            const LocalAttachmentBlob blob =
                co_await bindings_->attachmentStore->importPlaintext(id, file->realPath);
            AttachmentRecord attachment;
            attachment.id = id;
            attachment.parentId = parentId;
            attachment.displayName = QFileInfo(file->relative).fileName();
            attachment.kind = *kind;
            attachment.sizeBytes = blob.sizeBytes;
            attachment.contentHash = blob.sha256;
            attachment.parentType = parentType;
            attachment.position = position;
            attachment.mimeType = mimeTypeOf(extension);
            co_await bindings_->attachmentsRepository->saveMetadata(attachment);
            record(QStringLiteral("attachment:") + normalised, id);
            // Reached on success, so an asset that fails takes no position and the next one gets
            // its number.
            ++position;
            saved = true;
            add("attachments");
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (!failsOnItsOwn(failure)) std::rethrow_exception(failure);
            // The failure stays with this asset: its parent is kept, and the loop goes on with the
            // next link.
            skip(file->relative, failure);
        }
    }
    // Tells `importPage` whether new ids came in that a page written earlier should now link to.
    co_return saved;
}

void ImportRun::writeManifest(const QString& manifestFile) const {
    Json counts = Json::object();
    for (const auto& [key, value] : counts_) counts[key.toStdString()] = value;
    // Lists the files that this run could read and hash, whether or not a step imported them.
    Json sources = Json::array();
    for (const auto& file : files_)
        sources.push_back({{"path", file.relative.toStdString()},
                           {"size", file.size},
                           {"sha256", file.sha256.toStdString()}});
    Json manifest = Json::object();
    manifest["schema_version"] = 1;
    manifest["source"] = "local_user";
    manifest["destination_scope_uuid"] = namespace_.toStdString();
    manifest["counts"] = counts;
    manifest["id_map"] = idMap_;
    manifest["source_files"] = sources;
    manifest["skipped"] = skipped_;
    const std::string text = manifest.dump(2);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an earlier manifest whole.
    QSaveFile output(manifestFile);
    // The chain runs from left to right and ends at the first failure. `keepPrivate` is therefore
    // applied to the open file before it holds content.
    if (!output.open(QIODevice::WriteOnly) || !attachment_io::keepPrivate(output) ||
        output.write(text.data(), qint64(text.size())) != qint64(text.size()) || !output.commit())
        throw SystemError(QStringLiteral("Cannot write ") + manifestFile + QStringLiteral(": ") +
                          output.errorString());
}

}  // namespace

// Gives 0 for an unknown key, and for a result that carries no counts because nothing was
// imported.
qint64 LegacyLocalImportResult::count(const QString& key) const {
    for (const auto& [name, value] : counts)
        if (name == key) return value;
    return 0;
}

// The base is initialized first, so `code` is read for the message before it is moved into the
// member.
LegacyLocalImportException::LegacyLocalImportException(QString code)
    : Error(QStringLiteral("LegacyLocalImportException(") + code + QStringLiteral(")")),
      code_(std::move(code)) {}

LegacyLocalProfileImporter::LegacyLocalProfileImporter(
    std::shared_ptr<DevicePreferences> preferences, LegacyImportOptions options)
    : preferences_(std::move(preferences)), options_(options) {}

QString LegacyLocalProfileImporter::sourceDirectory(const QString& documentsDirectory) {
    return QDir(documentsDirectory).filePath(QStringLiteral("vellumby_files/local_user"));
}

QString LegacyLocalProfileImporter::importedPreferenceKey(const RepositoryScope& scope) {
    // The mark carries the scope's UUID, so an import into one profile does not count as done for
    // another.
    return QStringLiteral("sync_v5.legacy_local_import.") + scope.uuid();
}

QCoro::Task<LegacyLocalImportResult> LegacyLocalProfileImporter::importIfNeeded(
    std::shared_ptr<DriftAppBindings> bindings, QString sourceDirectory) {
    if (!bindings || !bindings->scope().isLocalProfile())
        throw ArgumentError(QStringLiteral("bindings"),
                            QStringLiteral("Legacy local data requires a local profile"));
    const RepositoryScope scope = bindings->scope();
    const QString key = importedPreferenceKey(scope);
    std::optional<bool> imported;
    try {
        imported = co_await preferences_->readBool(key);
    } catch (const PreferenceTypeError&) {
        // Any other value means not imported.
    }
    if (imported == true)
        co_return LegacyLocalImportResult{LegacyLocalImportStatus::alreadyImported, {}, {}};

    // Cleaning drops a trailing slash. With it, the archive's name below would lie inside the
    // folder that is to be renamed.
    const QString source = QDir::cleanPath(QFileInfo(sourceDirectory).absoluteFilePath());
    const QString archive = source + QStringLiteral(".imported-") + scope.uuid();
    const QString manifest =
        QFileInfo(bindings->database->databaseFile()).absoluteDir().filePath(kManifestFile);
    if (!QFileInfo::exists(source)) {
        // Archive and manifest without the source mean that an earlier import moved the folder but
        // was interrupted before setting its mark, so the mark is set now.
        if (QFileInfo::exists(archive) && QFileInfo::exists(manifest)) {
            co_await preferences_->write(key, true);
            co_return LegacyLocalImportResult{LegacyLocalImportStatus::alreadyImported, {}, {}};
        }
        // No mark is set here, so a folder that turns up later is still imported.
        co_return LegacyLocalImportResult{LegacyLocalImportStatus::noSource, {}, {}};
    }
    // Tested before the run, so that a taken archive name shows before rows are written and not at
    // the renaming.
    if (QFileInfo::exists(archive))
        throw LegacyLocalImportException(QStringLiteral("archive_collision"));

    ImportRun run(bindings, source, options_);
    co_await run.run(manifest);
    const QStringList leftOut = run.leftOut();
    if (!leftOut.isEmpty()) {
        // The profile opens with what could be read; the folder stays and the next opening
        // brings in the rest.
        qCWarning(lcLegacyImport).noquote()
            << QStringLiteral("Left out for now, tried again at the next opening:")
            << leftOut.join(QStringLiteral(", "));
        // Neither renames the folder nor sets the mark, so the next opening comes here again and
        // resumes from the manifest.
        co_return LegacyLocalImportResult{LegacyLocalImportStatus::imported, run.counts(), leftOut};
    }
    // The order is manifest, folder, mark. Interrupted before the move, the import runs again in
    // full, as its manifest has nothing to retry; interrupted after it, archive and manifest show
    // that the import is done.
    if (!QDir().rename(source, archive))
        throw SystemError(QStringLiteral("Cannot move ") + source + QStringLiteral(" to ") +
                          archive);
    co_await preferences_->write(key, true);
    co_return LegacyLocalImportResult{LegacyLocalImportStatus::imported, run.counts(), {}};
}

}  // namespace vellumby
