#pragma once

#include <QUrl>

#include "support/fake_account_server/fake_account_service.h"
#include "support/fake_account_server/fake_http_server.h"
#include "support/fake_account_server/fake_server_error.h"
#include "support/fake_account_server/fake_server_fault.h"

namespace vellumby::test {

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
    FakeAccountServer() : http_(this) {}
    FakeAccountServer(const FakeAccountServer&) = delete;
    FakeAccountServer& operator=(const FakeAccountServer&) = delete;

    // Listens on 127.0.0.1 at `port` (0: a free port). Throws StateError when it cannot.
    void start(quint16 port = 0) { http_.start(port); }
    // Closes every connection and stops the thread; the state stays for inspection.
    void stop() { http_.stop(); }
    bool isRunning() const { return http_.isRunning(); }
    quint16 port() const { return http_.port(); }
    // "http://127.0.0.1:<port>"
    QUrl baseUrl() const { return http_.baseUrl(); }

private:
    FakeHttpServer http_;
};

}  // namespace vellumby::test
