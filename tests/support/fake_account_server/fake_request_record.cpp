/*
 * Answers header, path and query lookups on a recorded request by the same parsing as a live one.
 */
#include "support/fake_account_server/fake_request_record.h"

namespace vellumby::test {

namespace {

// The body is not copied, as none of the three lookups asks for it.
FakeHttpRequest asRequest(const FakeRequestRecord& record) {
    FakeHttpRequest request;
    request.method = record.method;
    request.target = record.target;
    request.headers = record.headers;
    return request;
}

}  // namespace

QByteArray FakeRequestRecord::header(const QByteArray& name) const { return asRequest(*this).header(name); }

QString FakeRequestRecord::path() const { return asRequest(*this).path(); }

QUrlQuery FakeRequestRecord::query() const { return asRequest(*this).query(); }

}  // namespace vellumby::test
