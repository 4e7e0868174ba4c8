// The move of a local profile into an account over loopback HTTP, against a reference that
// does the same network work plainly: the same files allocated and sent with streamed PUTs
// (each hashed once for its Digest), then one POST of a body as large as the move's request.
// The fake account server runs in a process of its own (the fake_account_server tool). Prints
// the ratios of seconds and of the client's peak memory (the growth of the resident set above
// what it was before each run; targets 1.5x and 2x) and the longest stall of the UI thread
// during the move (target under 100 ms). Release build.
//
// The move also installs the account's replica, which the plain reference leaves out. A second
// reference, "reference with replica install", does the plain reference's work and then fetches
// the same bootstrap pages (100 entities each, as the move asks for them) and writes every
// entity's row (and the full-text row of a note, a page and an event) with plain prepared
// statements into a fresh file of the account schema, one transaction per page. The pages come
// in the server's order, not parents first, so that file is made without the schema's triggers
// (made and emptied of them before it is measured); its connection keeps SQLite's defaults (a
// page cache of 2 MB, as the move's install uses, and a synced commit, as the app's). Its time
// ratio is printed after the first figures. Its memory is shown but not compared: it runs last,
// in the heap that the runs before it left, so its growth says little.
//
// Scale: 20,000 notes (200 journal days of 100) and 200 attachments of 1 MiB, so that the run
// takes well under a minute.
#include <sqlite3.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <variant>

#include "data/database/schema_definition.h"
#include "data/database/sync_v5_database_opener.h"
#include "data/sync/streaming_sha256.h"
#include "domain/documents/page_content.h"
#include "stall_probe.h"
#include "support/transfer_fixture.h"
#include "sync/contracts/sync_v5_entity_type.h"
#include "sync/contracts/sync_v5_title_key.h"
#include "utils/json_text.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

constexpr int kDays = 200;
constexpr int kNotesPerDay = 100;
constexpr int kFiles = 200;
constexpr qint64 kFileBytes = 1024 * 1024;
// Entities per bootstrap page, as the move asks for them.
constexpr int kBootstrapPageSize = 100;

// The resident set now and its peak, in KiB (Linux); `resetPeak` starts a new peak.
qint64 statusKib(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)))
                .trimmed()
                .split(' ')
                .front()
                .toLongLong();
    return 0;
}
void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

struct Figures {
    double seconds = 0;
    qint64 peakGrowthKib = 0;
    double worstStallMs = 0;
};

template <typename F>
Figures measure(F run) {
    resetPeak();
    const qint64 before = statusKib("VmRSS:");
    StallProbe probe;
    QElapsedTimer elapsed;
    elapsed.start();
    run();
    Figures figures;
    figures.seconds = double(elapsed.nsecsElapsed()) / 1e9;
    figures.peakGrowthKib = statusKib("VmHWM:") - before;
    figures.worstStallMs = probe.worstMs();
    return figures;
}

QNetworkRequest request(const QUrl& url) {
    QNetworkRequest r(url);
    r.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(kToken));
    r.setRawHeader("X-Client-Version", "5");
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return r;
}

QByteArray finished(QNetworkReply* reply) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status >= 300) std::fprintf(stderr, "reference call answered %d\n", status);
    reply->deleteLater();
    return body;
}

// The plain reference: every file allocated, hashed and PUT as a stream, then one POST of
// `body` (the move's own request, which the server answers from its record).
void plainReference(const QUrl& base, TransferWorld& world, const std::string& body) {
    QNetworkAccessManager network;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = world.blobs->paths().blobFile(TransferWorld::idOf('a', i));
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        StreamingSha256 hash;
        while (!file.atEnd()) hash.addData(file.read(1024 * 1024));
        const QByteArray digest = hash.result();
        const QString attachmentId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        nlohmann::ordered_json allocate = {{"attachment_id", attachmentId.toStdString()},
                                           {"size_bytes", file.size()},
                                           {"content_hash", digest.toHex().toStdString()}};
        QNetworkRequest post =
            request(base.resolved(QUrl(QStringLiteral("/api/v5/attachments/allocate"))));
        post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const auto allocation = json_text::parse(
            finished(network.post(post, QByteArray::fromStdString(allocate.dump()))));
        file.seek(0);
        QNetworkRequest put = request(
            base.resolved(QUrl(QString::fromStdString(allocation["put_path"].get<std::string>()))));
        put.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/octet-stream"));
        put.setHeader(QNetworkRequest::ContentLengthHeader, file.size());
        put.setRawHeader("X-Attachment-Id", attachmentId.toUtf8());
        put.setRawHeader("Digest", "sha-256=" + digest.toBase64());
        finished(network.put(put, &file));
    }
    QNetworkRequest post =
        request(base.resolved(QUrl(QStringLiteral("/api/v5/sync/replace-personal"))));
    post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    finished(network.post(post, QByteArray::fromStdString(body)));
}

// The fresh file of the second reference: an account database made by the app (its tables and
// indexes), without its triggers.
void makeReplicaFile(const QString& root) {
    const auto scope = RepositoryScope::onlineAccount(QString::fromStdString(kAccount));
    const SyncV5DatabasePaths paths(root);
    runTask(runTask(SyncV5DatabaseOpener::open(scope, paths))->close());
    sqlite3* db = nullptr;
    sqlite3_open(paths.databaseFileFor(scope).toUtf8().constData(), &db);
    std::vector<std::string> triggers;
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'", -1, &list,
                       nullptr);
    while (sqlite3_step(list) == SQLITE_ROW)
        triggers.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    for (const auto& name : triggers)
        sqlite3_exec(db, ("DROP TRIGGER \"" + name + "\"").c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Writes bootstrap pages into the reference's file: each entity's row into its table (instants
// as milliseconds and title keys derived, as the replica stores them) and its full-text row,
// with prepared statements kept across rows and pages.
class PlainReplicaWriter {
public:
    explicit PlainReplicaWriter(const QString& file) {
        sqlite3_open(file.toUtf8().constData(), &db_);
    }
    ~PlainReplicaWriter() {
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }

    void writePage(const nlohmann::ordered_json& entities) {
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (const auto& entity : entities) writeEntity(entity);
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }

private:
    using Json = nlohmann::ordered_json;
    using Value = std::variant<std::monostate, qint64, double, std::string>;

    void writeEntity(const Json& entity) {
        const auto type = syncV5EntityTypeFromWireName(entity.at("entity_type").get<std::string>());
        const SyncV5EntityTypeInfo& info = syncV5EntityTypeInfo(*type);
        const TableDefinition& table =
            schemaTable(QString::fromLatin1(info.table.data(), qsizetype(info.table.size())));
        const Json& payload = entity.at("payload");
        const std::string id = entity.at("entity_id").get<std::string>();
        std::string columns(info.keyColumn);
        std::vector<Value> values;
        values.emplace_back(info.singleRow ? Value(qint64(kSingleRowKey)) : Value(id));
        for (const auto& [key, value] : payload.items()) {
            if (!table.hasColumn(QString::fromStdString(key))) continue;
            columns += ", " + key;
            values.push_back(valueOf(key, value));
        }
        for (const auto& [keyColumn, source] :
             {std::pair{"title_key", "title"}, {"name_key", "name"}, {"alias_key", "alias"}}) {
            const auto text = payload.find(source);
            if (!table.hasColumn(QLatin1String(keyColumn)) || text == payload.end() ||
                !text->is_string())
                continue;
            columns += std::string(", ") + keyColumn;
            values.emplace_back(
                normalizeSyncV5TitleKey(QString::fromStdString(text->get<std::string>()))
                    .toStdString());
        }
        // A row installed from the server has no local edit yet.
        if (table.hasColumn(QStringLiteral("local_revision")) &&
            !payload.contains("local_revision")) {
            columns += ", local_revision";
            values.emplace_back(qint64(0));
        }
        columns += ", server_version";
        values.emplace_back(entity.at("server_version").get<qint64>());
        std::string marks = "?";
        for (std::size_t i = 1; i < values.size(); ++i) marks += ", ?";
        run("INSERT INTO " + std::string(info.table) + " (" + columns + ") VALUES (" + marks + ")",
            values);

        const auto text = [&payload](const char* key) {
            const auto found = payload.find(key);
            return found != payload.end() && found->is_string() ? found->get<std::string>()
                                                                : std::string();
        };
        const std::string fts =
            "INSERT INTO plaintext_fts (entity_type, entity_id, title, body) VALUES (?, ?, ?, ?)";
        const std::string wire(info.wireName);
        if (*type == SyncV5EntityType::note) {
            run(fts, {wire, id, std::string(), text("raw_content")});
        } else if (*type == SyncV5EntityType::personEvent) {
            run(fts, {wire, id, text("title"), text("details")});
        } else if (*type == SyncV5EntityType::document && text("document_type") == "page") {
            run(fts,
                {wire, id, text("title"),
                 PageContent::plainText(QString::fromStdString(text("content"))).toStdString()});
        }
    }

    // A payload value as its column stores it: an instant ("..._at") as milliseconds, a boolean
    // as 0 or 1.
    static Value valueOf(const std::string& key, const Json& value) {
        if (value.is_null()) return {};
        if (value.is_boolean()) return qint64(value.get<bool>() ? 1 : 0);
        if (value.is_number_integer()) return value.get<qint64>();
        if (value.is_number()) return value.get<double>();
        if (key.ends_with("_at") && value.is_string()) {
            return QDateTime::fromString(QString::fromStdString(value.get<std::string>()),
                                         Qt::ISODateWithMs)
                .toMSecsSinceEpoch();
        }
        return value.is_string() ? value.get<std::string>() : value.dump();
    }

    void run(const std::string& sql, const std::vector<Value>& values) {
        sqlite3_stmt*& statement = statements_[sql];
        if (!statement) sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int at = int(i) + 1;
            if (const auto* integer = std::get_if<qint64>(&values[i])) {
                sqlite3_bind_int64(statement, at, *integer);
            } else if (const auto* real = std::get_if<double>(&values[i])) {
                sqlite3_bind_double(statement, at, *real);
            } else if (const auto* text = std::get_if<std::string>(&values[i])) {
                sqlite3_bind_text(statement, at, text->data(), int(text->size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(statement, at);
            }
        }
        if (sqlite3_step(statement) != SQLITE_DONE && !failed_) {
            failed_ = true;
            std::fprintf(stderr, "reference replica write failed: %s\n", sqlite3_errmsg(db_));
        }
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }

    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
    bool failed_ = false;

public:
    bool failed() const { return failed_; }
};

// The second reference's replica: every bootstrap page of `generation` fetched and written into
// the fresh file `file`; false when a row could not be written.
bool plainReplicaInstall(const QUrl& base, const QString& file, qint64 generation) {
    QNetworkAccessManager network;
    PlainReplicaWriter writer(file);
    std::optional<std::string> cursor;
    for (;;) {
        QUrl url = base.resolved(QUrl(QStringLiteral("/api/v5/sync/bootstrap")));
        QString query = QStringLiteral("limit=%1&personal_data_generation=%2")
                            .arg(kBootstrapPageSize)
                            .arg(generation);
        if (cursor) {
            query += QStringLiteral("&page_cursor=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(*cursor)));
        }
        url.setQuery(query, QUrl::StrictMode);
        const auto page = json_text::parse(finished(network.get(request(url))));
        writer.writePage(page.at("entities"));
        if (!page.at("has_more").get<bool>()) break;
        cursor = page.at("page_cursor").get<std::string>();
    }
    return !writer.failed();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability=false"));
    QProcess server;
    server.setProgram(QCoreApplication::applicationDirPath() +
                      QStringLiteral("/fake_account_server"));
    server.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--account"),
                         QString::fromStdString(kAccount), QStringLiteral("--token"),
                         QString::fromStdString(kToken), QStringLiteral("--generation"),
                         QStringLiteral("1")});
    server.start();
    QByteArray banner;
    while (!banner.contains("\naccount") && server.waitForReadyRead(10000))
        banner += server.readAllStandardOutput();
    const QByteArray marker = "fake account server at ";
    const qsizetype at = banner.indexOf(marker);
    if (at < 0) {
        std::fprintf(stderr, "the fake account server did not start\n");
        return 1;
    }
    const QUrl base(
        QString::fromUtf8(banner.mid(at + marker.size()).split('\n').front().trimmed()));

    QTemporaryDir dir;
    Figures move;
    Figures reference;
    Figures referenceWithInstall;
    bool installed = false;
    std::size_t bodyBytes = 0;
    {
        TransferWorld world(dir.path(), base);
        world.seed(TransferContentSize{kDays, kNotesPerDay, kFiles, kFileBytes});
        // The move's journal is kept aside as it is handed over (a file copy), for the
        // reference to post the same body.
        const QString keptJournal = dir.path() + QStringLiteral("/sent_request.json");
        world.coordinator->onAdopted = [&] { QFile::copy(world.journal->file(), keptJournal); };
        move = measure([&] { runTask(world.move(), 600000); });
        world.coordinator->onAdopted = nullptr;
        PersonalReplacementJournal kept(keptJournal, base, world.profileScope);
        const std::string body = runTask(kept.load())->encodedBody();
        bodyBytes = body.size();
        reference = measure([&] { plainReference(base, world, body); });
        const QString replicaRoot = dir.path() + QStringLiteral("/reference_replica");
        makeReplicaFile(replicaRoot);
        const QString replicaFile =
            SyncV5DatabasePaths(replicaRoot)
                .databaseFileFor(RepositoryScope::onlineAccount(QString::fromStdString(kAccount)));
        const qint64 generation = runTask(kept.load())->expectedGeneration() + 1;
        referenceWithInstall = measure([&] {
            plainReference(base, world, body);
            installed = plainReplicaInstall(base, replicaFile, generation);
        });
    }
    server.terminate();
    server.waitForFinished(10000);

    std::printf("scale: %d notes, %d attachments of %lld KiB, request body %.1f MiB\n",
                kDays * kNotesPerDay, kFiles, kFileBytes / 1024, double(bodyBytes) / 1048576.0);
    std::printf("move:      %.2f s, peak memory +%lld KiB, longest UI stall %.1f ms\n",
                move.seconds, move.peakGrowthKib, move.worstStallMs);
    std::printf("reference: %.2f s, peak memory +%lld KiB\n", reference.seconds,
                reference.peakGrowthKib);
    std::printf("time ratio: %.2fx (target 1.5x)\n", move.seconds / reference.seconds);
    std::printf("peak memory ratio: %.2fx (target 2x)\n",
                double(move.peakGrowthKib) / double(std::max<qint64>(reference.peakGrowthKib, 1)));
    std::printf("longest UI stall: %.1f ms (target under 100 ms)\n", move.worstStallMs);
    if (!installed) {
        std::printf("reference with replica install: its rows could not be written, no ratio\n");
        return 1;
    }
    std::printf("reference with replica install: %.2f s, peak memory +%lld KiB\n",
                referenceWithInstall.seconds, referenceWithInstall.peakGrowthKib);
    std::printf("time ratio against the reference with replica install: %.2fx\n",
                move.seconds / referenceWithInstall.seconds);
    return 0;
}
