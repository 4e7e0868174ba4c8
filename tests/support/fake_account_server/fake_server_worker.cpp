/*
 * Accepts connections on the loopback address and gives each socket to a FakeHttpConnection
 * created with the worker as parent, so the worker's child list is what shutdown has to clear.
 */
#include "support/fake_account_server/fake_server_worker.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include "support/fake_account_server/fake_http_connection.h"

namespace vellumby::test {

FakeServerWorker::FakeServerWorker(FakeHttpHandler* handler) : handler_(handler) {}

quint16 FakeServerWorker::listen(quint16 port) {
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, &FakeServerWorker::onNewConnection);
    if (!server_->listen(QHostAddress::LocalHost, port)) {
        delete server_;
        server_ = nullptr;
        return 0;
    }
    return server_->serverPort();
}

void FakeServerWorker::onNewConnection() {
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        new FakeHttpConnection(socket, handler_, this);
    }
}

void FakeServerWorker::shutdown() {
    if (server_ != nullptr) server_->close();
    // A copy, because deleting a child removes it from the live list.
    const QObjectList owned = children();
    for (QObject* child : owned) delete child;
    server_ = nullptr;
}

}  // namespace vellumby::test
