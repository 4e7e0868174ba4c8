#pragma once

#include <QUrl>
#include <memory>

class QThread;

namespace vellumby::test {

class FakeHttpHandler;
class FakeServerWorker;

// Serves a FakeHttpHandler over real HTTP/1.1 on 127.0.0.1 from a thread of its own, so that
// clients running the test thread's event loop talk to it exactly as to a remote server.
class FakeHttpServer {
public:
    // `handler` must outlive the server.
    explicit FakeHttpServer(FakeHttpHandler* handler);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // Listens on 127.0.0.1 at `port` (0: a free port). Throws StateError when it cannot.
    void start(quint16 port = 0);
    // Closes every connection and stops the thread.
    void stop();
    bool isRunning() const { return worker_ != nullptr; }
    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>"
    QUrl baseUrl() const;

private:
    FakeHttpHandler* handler_;
    std::unique_ptr<QThread> thread_;
    FakeServerWorker* worker_ = nullptr;
    quint16 port_ = 0;
};

}  // namespace vellumby::test
