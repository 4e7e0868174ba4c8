#pragma once

#include <QByteArray>
#include <memory>

namespace vellumby {

// SHA-256 over data that arrives in chunks (OpenSSL's EVP interface).
class StreamingSha256 {
public:
    StreamingSha256();
    ~StreamingSha256();
    StreamingSha256(const StreamingSha256&) = delete;
    StreamingSha256& operator=(const StreamingSha256&) = delete;

    void addData(const char* data, qint64 size);
    void addData(const QByteArray& data) { addData(data.constData(), data.size()); }
    // The 32-byte digest of everything added since the start or the last reset; the digest
    // is then final until `reset`.
    QByteArray result();
    void reset();

private:
    struct Context;
    std::unique_ptr<Context> context_;
    QByteArray result_;
};

}  // namespace vellumby
