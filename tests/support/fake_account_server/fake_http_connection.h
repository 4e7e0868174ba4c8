#pragma once

#include "support/fake_account_server/fake_http_message.h"

#include <QObject>

class QTcpSocket;

namespace vellumby::test {

class FakeAccountService;

// One client connection of the fake account server: reads HTTP/1.1 requests one after
// another, has the service answer them, and writes the answers, whole or broken as a fault asks.
class FakeHttpConnection : public QObject {
    Q_OBJECT

public:
    FakeHttpConnection(QTcpSocket* socket, FakeAccountService* service, QObject* parent);

private:
    void onReadyRead();
    void processBuffer();
    void deliver(const FakeHttpOutcome& outcome, bool keepAlive);
    void closeConnection();

    QTcpSocket* socket_;
    FakeAccountService* service_;
    QByteArray buffer_;
    FakeHttpRequestParser parser_;
    bool holding_ = false;
    bool closing_ = false;
};

}  // namespace vellumby::test
