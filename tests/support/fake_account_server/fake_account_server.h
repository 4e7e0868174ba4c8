#pragma once

#include "support/fake_account_server/fake_account_service.h"
#include "support/fake_account_server/fake_server_error.h"
#include "support/fake_account_server/fake_server_fault.h"

#include <QUrl>
#include <memory>

class QThread;

namespace vellumby::test {

class FakeServerWorker;

// A stand-in for the account server that speaks the sync protocol over real HTTP/1.1 on
// 127.0.0.1. It runs on a thread of its own, so clients that run the test thread's event loop
// (QCoro tasks under runTask) talk to it exactly as to a remote server; the control members
// inherited from FakeAccountService (accounts, tokens, generations, faults, state and request
// log) may be called from the test thread at any time.
//
//   FakeAccountServer server;
//   server.addAccount(accountId, "token");
//   server.start();
//   ... transport with base address server.baseUrl() ...
class FakeAccountServer : public FakeAccountService {
public:
    FakeAccountServer();
    ~FakeAccountServer();
    FakeAccountServer(const FakeAccountServer&) = delete;
    FakeAccountServer& operator=(const FakeAccountServer&) = delete;

    // Listens on 127.0.0.1 at `port` (0: a free port). Throws StateError when it cannot.
    void start(quint16 port = 0);
    // Closes every connection and stops the thread; the state stays for inspection.
    void stop();
    bool isRunning() const { return worker_ != nullptr; }
    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>"
    QUrl baseUrl() const;

private:
    std::unique_ptr<QThread> thread_;
    FakeServerWorker* worker_ = nullptr;
    quint16 port_ = 0;
};

}  // namespace vellumby::test
