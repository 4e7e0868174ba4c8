#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace vellumby::test {

// Every JSON value of the fake account server keeps member order and exact integers.
using FakeJson = nlohmann::ordered_json;

// A value that the canonical text cannot hold (a fraction, a binary value).
class FakeCanonicalJsonError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The canonical text of a value: object members sorted by UTF-16 code units, no white space,
// only the short escapes. Its UTF-8 length is what the protocol's size limits measure.
std::string fakeCanonicalJson(const FakeJson& value);
std::size_t fakeCanonicalSize(const FakeJson& value);

// Compact JSON text of a value as the server writes its answers.
QByteArray fakeJsonBytes(const FakeJson& value);

// Parses a request body; gives nothing when it is not JSON.
std::optional<FakeJson> fakeParseJson(const QByteArray& bytes);

// Value forms of the protocol.
bool fakeIsUuid(const FakeJson& value);
bool fakeIsUuidText(const std::string& text);
bool fakeIsInstant(const FakeJson& value);
bool fakeIsCalendarDate(const FakeJson& value);
bool fakeIsLocalTime(const FakeJson& value);
bool fakeIsUtcOffset(const FakeJson& value);
bool fakeIsContentHash(const FakeJson& value);
bool fakeIsNonEmptyString(const FakeJson& value);
bool fakeIsInteger(const FakeJson& value);
bool fakeIsNonNegativeInteger(const FakeJson& value);
bool fakeIsPositiveInteger(const FakeJson& value);
// The value of an integer that fits a signed 64-bit number.
std::optional<std::int64_t> fakeInteger(const FakeJson& value);

// Reads a decimal query value made of digits only.
std::optional<std::int64_t> fakeParseNonNegative(const QString& text);

// YYYY-MM-DDTHH:MM:SS.mmmZ for milliseconds since the epoch (rounded towards the past).
std::string fakeFormatInstant(qint64 epochMs);

// A random version 4 UUID in lower-case canonical text.
std::string fakeRandomUuid();
// A random token of hexadecimal digits.
std::string fakeRandomToken();

// SHA-256 (OpenSSL EVP) of bytes given piece by piece as they arrive.
class FakeSha256 {
public:
    FakeSha256();
    ~FakeSha256();
    FakeSha256(const FakeSha256&) = delete;
    FakeSha256& operator=(const FakeSha256&) = delete;

    void add(const char* data, qsizetype size);
    // The raw 32 bytes of everything added since the start or the last reset; final until
    // `reset`.
    QByteArray result();
    void reset();

private:
    void* context_;  // EVP_MD_CTX
    QByteArray result_;
};

// SHA-256 of bytes (OpenSSL EVP): raw, lower-case hexadecimal, and the "Digest" header value.
QByteArray fakeSha256(const QByteArray& bytes);
std::string fakeSha256Hex(const QByteArray& bytes);
QByteArray fakeDigestHeader(const QByteArray& rawDigest);
// The raw 32 bytes that a 64-digit hexadecimal content hash spells.
QByteArray fakeHashBytes(const std::string& hexHash);

}  // namespace vellumby::test
