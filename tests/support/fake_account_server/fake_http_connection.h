#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>

#include "support/fake_account_server/fake_http_message.h"

class QTcpSocket;

namespace vellumby::test {

class FakeHttpHandler;

// One client connection of a fake HTTP server: reads HTTP/1.1 requests one after
// another, has the handler answer them, and writes the answers, whole or broken as a fault asks.
class FakeHttpConnection : public QObject {
    Q_OBJECT

public:
    FakeHttpConnection(QTcpSocket* socket, FakeHttpHandler* handler, QObject* parent);

private:
    void onReadyRead();
    void processBuffer();
    void deliver(const FakeHttpOutcome& outcome, bool keepAlive);
    // Sends the first `count` bytes of the answer's body, then closes the connection when
    // `thenClose`. A body in a file goes a piece at a time as the socket takes them, and
    // holds the connection's next answer until it has gone.
    void sendBody(const FakeHttpResponse& response, std::int64_t count, bool thenClose);
    // Hands the socket the next pieces of the body being sent; true once it has all of it.
    bool sendPieces();
    void onBytesWritten();
    void closeConnection();

    // A body going out of its file.
    struct Sending {
        std::shared_ptr<const FakeBodyFile> file;
        std::int64_t at = 0;
        std::int64_t end = 0;
        bool thenClose = false;
    };

    QTcpSocket* socket_;
    FakeHttpHandler* handler_;
    QByteArray buffer_;
    FakeHttpRequestParser parser_;
    std::optional<Sending> sending_;
    bool holding_ = false;
    bool closing_ = false;
};

}  // namespace vellumby::test
