#pragma once

#include <QObject>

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
    void closeConnection();

    QTcpSocket* socket_;
    FakeHttpHandler* handler_;
    QByteArray buffer_;
    FakeHttpRequestParser parser_;
    bool holding_ = false;
    bool closing_ = false;
};

}  // namespace vellumby::test
