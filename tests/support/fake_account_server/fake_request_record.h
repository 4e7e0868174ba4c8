#pragma once

#include <string>
#include <vector>

#include "support/fake_account_server/fake_http_message.h"
#include "support/fake_account_server/fake_server_fault.h"

namespace vellumby::test {

// One request as the fake account server received it, with the status it answered.
struct FakeRequestRecord {
    QByteArray method;
    QByteArray target;
    std::vector<FakeHttpHeader> headers;
    QByteArray body;
    FakeServerRoute route = FakeServerRoute::unknown;
    std::string accountId;  // empty when the token named no account
    int status = 0;         // 0 when no answer was sent
    bool faulted = false;   // an injected fault took this request

    QByteArray header(const QByteArray& name) const;
    QString path() const;
    QUrlQuery query() const;
};

}  // namespace vellumby::test
