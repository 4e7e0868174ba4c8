#pragma once

#include <QObject>

class QTcpServer;

namespace vellumby::test {

class FakeHttpHandler;

// Lives on a fake HTTP server's thread: owns the listening socket and the connections.
class FakeServerWorker : public QObject {
    Q_OBJECT

public:
    explicit FakeServerWorker(FakeHttpHandler* handler);

    // Listens on 127.0.0.1; gives the port, or 0 when the port cannot be had.
    quint16 listen(quint16 port);
    // Closes the listening socket and every connection.
    void shutdown();

private:
    void onNewConnection();

    FakeHttpHandler* handler_;
    QTcpServer* server_ = nullptr;
};

}  // namespace vellumby::test
