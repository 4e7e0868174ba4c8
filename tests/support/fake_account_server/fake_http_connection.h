#pragma once

#include <QFile>
#include <QObject>
#include <memory>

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
    // Queues the next pieces of a body read from a file while the socket has room for them;
    // true once the whole body is queued (the connection then closes unless it is kept alive,
    // and the next request may be handled).
    bool sendFromFile();
    void closeConnection();

    QTcpSocket* socket_;
    FakeHttpHandler* handler_;
    QByteArray buffer_;
    FakeHttpRequestParser parser_;
    bool holding_ = false;
    bool closing_ = false;
    // The body being sent from its file, its bytes still to go, and whether the connection
    // stays open after it.
    std::unique_ptr<QFile> sending_;
    qint64 sendingLeft_ = 0;
    bool sendingKeepAlive_ = false;
};

}  // namespace vellumby::test
