/*
 * Computes SHA-256 over data given in pieces, calling OpenSSL through function pointers looked up
 * at run time. An object starts ready for data; asking for the result finishes the hash, and a
 * reset is needed before more data can be added. The stored result doubles as the mark of a
 * finished hash.
 */
#include "data/sync/streaming_sha256.h"

#include <openssl/evp.h>

#include "platform/shared_library.h"
#include "utils/errors.h"

namespace vellumby {

namespace {

// OpenSSL's digest calls, from its library loaded at the first hash (a start hashes nothing).
struct Sha256Calls {
    decltype(&EVP_MD_CTX_new) newContext;
    decltype(&EVP_MD_CTX_free) freeContext;
    decltype(&EVP_sha256) sha256;
    decltype(&EVP_DigestInit_ex) init;
    decltype(&EVP_DigestUpdate) update;
    decltype(&EVP_DigestFinal_ex) finish;
};

Sha256Calls loadSha256Calls() {
    void* library = shared_library::open(VELLUMBY_LIBCRYPTO_FILE);
    using shared_library::function;
    // The values are matched to the struct's members by position, so both must keep the same
    // order.
    return {function<decltype(EVP_MD_CTX_new)>(library, "EVP_MD_CTX_new"),
            function<decltype(EVP_MD_CTX_free)>(library, "EVP_MD_CTX_free"),
            function<decltype(EVP_sha256)>(library, "EVP_sha256"),
            function<decltype(EVP_DigestInit_ex)>(library, "EVP_DigestInit_ex"),
            function<decltype(EVP_DigestUpdate)>(library, "EVP_DigestUpdate"),
            function<decltype(EVP_DigestFinal_ex)>(library, "EVP_DigestFinal_ex")};
}

// Loaded once; a failed loading is tried again by the next hash.
const Sha256Calls& sha256Calls() {
    static const Sha256Calls calls = loadSha256Calls();
    return calls;
}

}  // namespace

struct StreamingSha256::Context {
    // Members are initialised in the order they are declared, so the calls must stay ahead of the
    // context made with them.
    const Sha256Calls& calls = sha256Calls();
    EVP_MD_CTX* md = calls.newContext();
    ~Context() { calls.freeContext(md); }
};

StreamingSha256::StreamingSha256() : context_(std::make_unique<Context>()) {
    // OpenSSL returns null when it cannot allocate a context.
    if (!context_->md) throw std::bad_alloc();
    reset();
}

StreamingSha256::~StreamingSha256() = default;

void StreamingSha256::reset() {
    // Clearing the stored digest is what lets data be added again.
    result_.clear();
    if (context_->calls.init(context_->md, context_->calls.sha256(), nullptr) != 1) {
        throw SystemError(QStringLiteral("SHA-256 cannot be started"));
    }
}

void StreamingSha256::addData(const char* data, qint64 size) {
    // Checked before the size, so even an empty piece is refused after the result was taken.
    if (!result_.isEmpty()) throw StateError(QStringLiteral("SHA-256 already finished"));
    if (size <= 0) return;
    if (context_->calls.update(context_->md, data, size_t(size)) != 1)
        throw SystemError(QStringLiteral("SHA-256 update failed"));
}

QByteArray StreamingSha256::result() {
    // OpenSSL's context cannot be finished twice without a new start, so later calls get the
    // stored digest: 32 raw bytes, not hex text.
    if (!result_.isEmpty()) return result_;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (context_->calls.finish(context_->md, digest, &length) != 1)
        throw SystemError(QStringLiteral("SHA-256 finish failed"));
    result_ = QByteArray(reinterpret_cast<const char*>(digest), int(length));
    return result_;
}

}  // namespace vellumby
