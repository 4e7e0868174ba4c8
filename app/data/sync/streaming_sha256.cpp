#include "data/sync/streaming_sha256.h"

#include <openssl/evp.h>

#include "utils/errors.h"

namespace vellumby {

struct StreamingSha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

StreamingSha256::StreamingSha256() : context_(std::make_unique<Context>()) {
    if (!context_->md) throw std::bad_alloc();
    reset();
}

StreamingSha256::~StreamingSha256() = default;

void StreamingSha256::reset() {
    result_.clear();
    if (EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
        throw SystemError(QStringLiteral("SHA-256 cannot be started"));
    }
}

void StreamingSha256::addData(const char* data, qint64 size) {
    if (!result_.isEmpty()) throw StateError(QStringLiteral("SHA-256 already finished"));
    if (size <= 0) return;
    if (EVP_DigestUpdate(context_->md, data, size_t(size)) != 1)
        throw SystemError(QStringLiteral("SHA-256 update failed"));
}

QByteArray StreamingSha256::result() {
    if (!result_.isEmpty()) return result_;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->md, digest, &length) != 1)
        throw SystemError(QStringLiteral("SHA-256 finish failed"));
    result_ = QByteArray(reinterpret_cast<const char*>(digest), int(length));
    return result_;
}

}  // namespace vellumby
