/*
 * Owns a worker object and the thread it runs on, and drives both with blocking queued calls.
 * start moves the worker across, has it listen there and waits for the port; stop reverses those
 * steps. Call either from a different thread than the worker's, as a blocking queued call to the
 * calling thread deadlocks.
 */
#include "support/fake_account_server/fake_http_server.h"

#include <QMetaObject>
#include <QThread>

#include "support/fake_account_server/fake_server_worker.h"
#include "utils/errors.h"

namespace vellumby::test {

FakeHttpServer::FakeHttpServer(FakeHttpHandler* handler) : handler_(handler) {}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::start(quint16 port) {
    if (worker_ != nullptr) throw StateError(QStringLiteral("Fake HTTP server is already running"));
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("fake-http-server"));
    worker_ = new FakeServerWorker(handler_);
    worker_->moveToThread(thread_.get());
    thread_->start();
    quint16 listening = 0;
    QMetaObject::invokeMethod(
        worker_, [this, port, &listening] { listening = worker_->listen(port); },
        Qt::BlockingQueuedConnection);
    // stop clears worker_ and thread_, so start can be called again after a failure.
    if (listening == 0) {
        stop();
        throw StateError(
            QStringLiteral("Fake HTTP server cannot listen on 127.0.0.1:%1").arg(port));
    }
    port_ = listening;
}

void FakeHttpServer::stop() {
    if (worker_ == nullptr) return;
    QThread* caller = QThread::currentThread();
    FakeServerWorker* worker = worker_;
    QMetaObject::invokeMethod(
        worker,
        [worker, caller] {
            worker->shutdown();
            // Qt lets an object be pushed only from the thread it lives in, so this runs on the
            // worker's thread.
            worker->moveToThread(caller);
        },
        Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete worker;
    worker_ = nullptr;
    thread_.reset();
    port_ = 0;
}

QUrl FakeHttpServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_));
}

}  // namespace vellumby::test
