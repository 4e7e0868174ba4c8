#pragma once

#include <gtest/gtest.h>

#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "data/preferences/memory_sync_v5_session.h"
#include "data/sync/http_sync_v5_transport.h"
#include "support/fake_account_server/fake_account_server.h"
#include "support/run_task.h"
#include "support/test_constants.h"

namespace vellumby::test {

// A transport over the fake account server with one account (generation 3) and its
// signed-in session.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.addAccount(kAccount, kToken, 3);
        server_.start();
        session_ = std::make_shared<MemorySyncV5Session>();
        runTask(session_->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
        transport_ = makeTransport();
    }

    // A transport for kAccount, over the fake server unless `base` names another address.
    std::unique_ptr<HttpSyncV5Transport> makeTransport(
        std::chrono::milliseconds limit = std::chrono::seconds(15),
        std::shared_ptr<SyncV5Session> session = nullptr, std::optional<QUrl> base = {}) {
        HttpSyncV5Transport::Options options;
        options.answerLimit = limit;
        return std::make_unique<HttpSyncV5Transport>(
            [url = base.value_or(server_.baseUrl())]() -> QCoro::Task<QUrl> { co_return url; },
            session ? session : session_, QString::fromStdString(kAccount), options);
    }
    std::unique_ptr<HttpSyncV5Transport> makeTransport(const QUrl& base) {
        return makeTransport(std::chrono::seconds(15), nullptr, base);
    }

    void expectSignedIn() const {
        EXPECT_EQ(session_->token(), QString::fromStdString(kToken));
        EXPECT_EQ(session_->accountUuid(), QString::fromStdString(kAccount));
    }

    // A push request of one mutation that creates (or updates) one person.
    static nlohmann::ordered_json personPush(const std::string& name, int baseVersion = 0,
                                             const std::string& mutationId = kMutationId) {
        using Json = nlohmann::ordered_json;
        Json payload = {{"display_name", name},
                        {"how_we_met", ""},
                        {"important_now", ""},
                        {"circle", "friends"}};
        Json change = {{"entity_type", "person"},
                       {"entity_id", kPersonId},
                       {"operation", "upsert"},
                       {"base_server_version", baseVersion},
                       {"client_modified_at", "2024-05-01T10:00:00.000Z"},
                       {"payload", payload}};
        Json mutation = {{"mutation_id", mutationId},
                         {"device_id", kDeviceId},
                         {"schema_version", 2},
                         {"changes", Json::array({change})},
                         {"personal_data_generation", 3}};
        return Json{{"schema_version", 2}, {"mutations", Json::array({mutation})}};
    }

    FakeAccountServer server_;
    std::shared_ptr<MemorySyncV5Session> session_;
    std::unique_ptr<HttpSyncV5Transport> transport_;
};

// Runs `task` and gives the transport failure it ended with (a test failure when it ended
// otherwise).
template <typename T>
SyncV5TransportException transportFailure(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const SyncV5TransportException& failure) {
        return failure;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "failed otherwise: " << other.what();
        return SyncV5TransportException(QStringLiteral("(other)"), false);
    }
    ADD_FAILURE() << "succeeded";
    return SyncV5TransportException(QStringLiteral("(none)"), false);
}

// A bare HTTP peer on 127.0.0.1 that answers every request with one fixed response (raw
// bytes) and counts what it received. Lives on the test thread: it serves while the test
// runs the event loop.
class ScriptedHttpPeer {
public:
    // With `closeAfterAnswer` false the connection stays open after the response (a stall).
    explicit ScriptedHttpPeer(QByteArray response, bool closeAfterAnswer = true)
        : response_(std::move(response)) {
        if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen");
        QObject::connect(&server_, &QTcpServer::newConnection, [this, closeAfterAnswer] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections_;
                QObject::connect(
                    socket, &QTcpSocket::readyRead, socket, [this, socket, closeAfterAnswer] {
                        received_ += socket->readAll();
                        if (!received_.contains("\r\n\r\n") || answered_.contains(socket)) return;
                        answered_.insert(socket);
                        socket->write(response_);
                        if (closeAfterAnswer) socket->disconnectFromHost();
                    });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl url(const QString& path = QStringLiteral("/")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    int connections() const { return connections_; }
    const QByteArray& received() const { return received_; }

private:
    QTcpServer server_;
    QByteArray response_;
    QByteArray received_;
    QSet<QTcpSocket*> answered_;
    int connections_ = 0;
};

// A bare HTTP peer on 127.0.0.1 that answers every request with `head` (status line and
// headers, ended by an empty line) and then a body that does not end: `chunk` again and
// again, the next one as soon as the previous one has left (or, with an `interval`, one per
// interval), until `maxBytes` of body are sent (then it closes) or the client goes away.
// Counts the body bytes it sent.
class EndlessHttpPeer {
public:
    EndlessHttpPeer(QByteArray head, QByteArray chunk, qint64 maxBytes,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(0))
        : head_(std::move(head)), chunk_(std::move(chunk)), maxBytes_(maxBytes) {
        ticks_.setInterval(interval);
        QObject::connect(&ticks_, &QTimer::timeout, [this] {
            if (!trickled_ || trickled_->state() != QAbstractSocket::ConnectedState ||
                sent_ >= maxBytes_) {
                return;
            }
            sent_ += trickled_->write(chunk_);
        });
        if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen");
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto received = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                    const bool started = received->contains("\r\n\r\n");
                    *received += socket->readAll();
                    if (started || !received->contains("\r\n\r\n")) return;
                    socket->write(head_);
                    if (ticks_.interval() > 0) {
                        trickled_ = socket;
                        ticks_.start();
                        return;
                    }
                    feed(socket);
                    QObject::connect(socket, &QTcpSocket::bytesWritten, socket,
                                     [this, socket] { feed(socket); });
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
    }
    qint64 sent() const { return sent_; }

private:
    void feed(QTcpSocket* socket) {
        // A little at a time, so that what was sent is what the client could take.
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 64 * 1024 && sent_ < maxBytes_) {
            sent_ += socket->write(chunk_);
        }
        if (sent_ >= maxBytes_ && socket->bytesToWrite() == 0) socket->disconnectFromHost();
    }

    QTcpServer server_;
    QByteArray head_;
    QByteArray chunk_;
    qint64 maxBytes_;
    qint64 sent_ = 0;
    QTimer ticks_;
    QPointer<QTcpSocket> trickled_;
};

}  // namespace vellumby::test
