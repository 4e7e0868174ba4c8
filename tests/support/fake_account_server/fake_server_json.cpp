/*
 * Writes, parses and checks the JSON values of the fake server and supplies its identifiers, time
 * texts and SHA-256 digests. Two writers exist side by side: the canonical one sorts members and
 * refuses fractions, while fakeJsonBytes keeps the member order and serves for answers. The form
 * checks take a whole JSON value and give false for a wrong type, so callers need not test the
 * type first. Integer checks all go through fakeInteger, and the digest helpers through
 * FakeSha256, which must be reset before it takes more bytes after a result.
 */
#include "support/fake_account_server/fake_server_json.h"

#include <openssl/evp.h>

#include <QDate>
#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>
#include <QUuid>
#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <vector>

namespace vellumby::test {

namespace {

// Copies text in runs and escapes only quotes, backslashes and bytes below 0x20. Bytes from 0x80
// up pass unchanged, so UTF-8 stays UTF-8 and is measured at its real length.
void writeCanonicalString(const std::string& text, std::string& out) {
    static const char* const hex = "0123456789abcdef";
    out.push_back('"');
    // Runs of bytes that stand as they are go in at once.
    std::size_t plain = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        // The pending run has to go out before the escape. For a"b the quote at index 1 first
        // writes a, then the escaped quote, and sets `plain` to 2; the b follows after the loop.
        out.append(text, plain, at - plain);
        plain = at + 1;
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case 0x08:
                out += "\\b";
                break;
            case 0x09:
                out += "\\t";
                break;
            case 0x0A:
                out += "\\n";
                break;
            case 0x0C:
                out += "\\f";
                break;
            case 0x0D:
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out.push_back(hex[byte >> 4]);
                out.push_back(hex[byte & 0x0F]);
        }
    }
    out.append(text, plain, text.size() - plain);
    out.push_back('"');
}

// Appends to one shared string while it descends through arrays and objects. If it throws part
// way, `out` holds an unfinished text that must not be used.
void writeCanonical(const FakeJson& value, std::string& out) {
    switch (value.type()) {
        case FakeJson::value_t::null:
            out += "null";
            return;
        case FakeJson::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case FakeJson::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            return;
        // Unsigned numbers have their own case because values above the signed 64-bit maximum
        // would change if read as signed.
        case FakeJson::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            return;
        case FakeJson::value_t::string:
            writeCanonicalString(value.get_ref<const std::string&>(), out);
            return;
        case FakeJson::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                writeCanonical(element, out);
            }
            out.push_back(']');
            return;
        }
        case FakeJson::value_t::object: {
            // Keys compare by UTF-16 code units, as the clients sort them; keys of ASCII alone
            // compare alike by their bytes.
            std::vector<std::pair<std::u16string, FakeJson::const_iterator>> members;
            members.reserve(value.size());
            bool ascii = true;
            // One byte of 0x80 or more in a key switches the whole object to UTF-16 comparison;
            // the outer loop then stops after that key.
            for (auto it = value.begin(); it != value.end() && ascii; ++it)
                for (const char c : it.key()) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
            for (auto it = value.begin(); it != value.end(); ++it) {
                // The UTF-16 key is filled only when it is needed. The iterators stay valid
                // because the object is not changed while it is written.
                members.emplace_back(
                    ascii ? std::u16string() : QString::fromStdString(it.key()).toStdU16String(),
                    it);
            }
            // Byte order and UTF-16 order differ beyond ASCII: U+FF5E comes before U+1F600 by
            // UTF-8 bytes (EF before F0), but after it by code units (FF5E against D83D).
            std::sort(members.begin(), members.end(), [ascii](const auto& a, const auto& b) {
                return ascii ? a.second.key() < b.second.key() : a.first < b.first;
            });
            out.push_back('{');
            bool first = true;
            for (const auto& [key, it] : members) {
                if (!first) out.push_back(',');
                first = false;
                writeCanonicalString(it.key(), out);
                out.push_back(':');
                writeCanonical(it.value(), out);
            }
            out.push_back('}');
            return;
        }
        // A number parsed from 1.0 is stored as a float and so is refused too, even though its
        // value is whole.
        case FakeJson::value_t::number_float:
        case FakeJson::value_t::binary:
        case FakeJson::value_t::discarded:
            break;
    }
    throw FakeCanonicalJsonError("value cannot be written as canonical JSON");
}

// hasMatch accepts a match anywhere in the text, so each pattern passed in has to bring its own
// anchors.
bool matches(const FakeJson& value, const QRegularExpression& pattern) {
    if (!value.is_string()) return false;
    return pattern.match(QString::fromStdString(value.get_ref<const std::string&>())).hasMatch();
}

}  // namespace

std::string fakeCanonicalJson(const FakeJson& value) {
    std::string out;
    writeCanonical(value, out);
    return out;
}

std::size_t fakeCanonicalSize(const FakeJson& value) { return fakeCanonicalJson(value).size(); }

QByteArray fakeJsonBytes(const FakeJson& value) {
    // No indent gives the compact form, and characters beyond ASCII are written as UTF-8, not as
    // escapes. The strict handler throws on invalid UTF-8 instead of replacing it.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, FakeJson::error_handler_t::strict));
}

std::optional<FakeJson> fakeParseJson(const QByteArray& bytes) {
    // The last argument turns exceptions off: broken input yields a discarded value, which the
    // next line maps to nothing. The valid text "null" still yields a JSON null.
    FakeJson parsed = FakeJson::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// Accepts lower-case digits only and does not look at the version or variant digits.
bool fakeIsUuidText(const std::string& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(QString::fromStdString(text)).hasMatch();
}

bool fakeIsUuid(const FakeJson& value) {
    return value.is_string() && fakeIsUuidText(value.get_ref<const std::string&>());
}

// Works in three steps: the pattern fixes the shape, the parser rejects impossible dates and
// times, and writing the result again must reproduce the text.
bool fakeIsInstant(const FakeJson& value) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"));
    if (!matches(value, pattern)) return false;
    const QString text = QString::fromStdString(value.get_ref<const std::string&>());
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) return false;
    // Catches text that the parser accepts but reads as an instant with another spelling.
    return fakeFormatInstant(parsed.toMSecsSinceEpoch()) == value.get_ref<const std::string&>();
}

bool fakeIsCalendarDate(const FakeJson& value) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    if (!value.is_string()) return false;
    const auto match = pattern.match(QString::fromStdString(value.get_ref<const std::string&>()));
    if (!match.hasMatch()) return false;
    // The proleptic Gregorian calendar with its year 0000, which QDate lacks.
    const std::chrono::year_month_day date{
        std::chrono::year{match.captured(1).toInt()},
        std::chrono::month{static_cast<unsigned>(match.captured(2).toInt())},
        std::chrono::day{static_cast<unsigned>(match.captured(3).toInt())}};
    // Checks the day against month and year: 2024-02-29 passes, 2023-02-29 and 2024-13-01 do not.
    return date.ok();
}

// Covers 00:00 to 23:59; 24:00 and a single-digit hour such as 7:30 fail.
bool fakeIsLocalTime(const FakeJson& value) {
    static const QRegularExpression pattern(QStringLiteral("^(?:[01]\\d|2[0-3]):[0-5]\\d$"));
    return matches(value, pattern);
}

bool fakeIsUtcOffset(const FakeJson& value) {
    // Membership in this list decides, not a range: +05:30 passes, +05:45 and Z do not. The array
    // size must match the number of entries, since a surplus element would be a null pointer that
    // the comparison below cannot take.
    static const std::array<const char*, 32> offsets = {
        "-12:00", "-11:00", "-10:00", "-09:00", "-08:00", "-07:00", "-06:00", "-05:00",
        "-04:00", "-03:00", "-02:00", "-01:00", "+00:00", "+01:00", "+02:00", "+03:00",
        "+03:30", "+04:00", "+04:30", "+05:00", "+05:30", "+06:00", "+06:30", "+07:00",
        "+08:00", "+09:00", "+09:30", "+10:00", "+11:00", "+12:00", "+13:00", "+14:00"};
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return std::any_of(offsets.begin(), offsets.end(),
                       [&](const char* offset) { return text == offset; });
}

bool fakeIsContentHash(const FakeJson& value) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return matches(value, pattern);
}

bool fakeIsNonEmptyString(const FakeJson& value) {
    // Text made only of white space counts as empty.
    return value.is_string() &&
           !QString::fromStdString(value.get_ref<const std::string&>()).trimmed().isEmpty();
}

std::optional<std::int64_t> fakeInteger(const FakeJson& value) {
    // Unsigned has to be tested first, because is_number_integer is true for unsigned values as
    // well and would let a value above the signed maximum through to a signed read.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        // 9223372036854775807 still fits; one more gives nothing instead of wrapping to a negative
        // number.
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

bool fakeIsInteger(const FakeJson& value) { return fakeInteger(value).has_value(); }

bool fakeIsNonNegativeInteger(const FakeJson& value) {
    const auto number = fakeInteger(value);
    return number && *number >= 0;
}

bool fakeIsPositiveInteger(const FakeJson& value) {
    const auto number = fakeInteger(value);
    return number && *number > 0;
}

std::optional<std::int64_t> fakeParseNonNegative(const QString& text) {
    // The largest signed 64-bit number has 19 digits, so longer text is refused outright, even if
    // it only has leading zeros.
    if (text.isEmpty() || text.size() > 19) return std::nullopt;
    // toLongLong would accept a sign or surrounding spaces, so each character is checked before
    // it: "+5" and " 5" are refused.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    }
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    // 19 digits can still be too large: 9999999999999999999 ends here.
    if (!ok) return std::nullopt;
    return static_cast<std::int64_t>(number);
}

// Formats in UTC whatever the machine's time zone; -1 gives 1969-12-31T23:59:59.999Z.
std::string fakeFormatInstant(qint64 epochMs) {
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(epochMs, Qt::UTC);
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")).toStdString();
}

std::string fakeRandomUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

std::string fakeRandomToken() {
    // 16 random bytes make a token of 32 digits. The array starts uninitialised, so the loop must
    // fill all of it.
    QByteArray bytes(16, Qt::Uninitialized);
    for (auto& byte : bytes) byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes.toHex().toStdString();
}

FakeSha256::FakeSha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr) throw std::runtime_error("EVP_MD_CTX_new failed");
    reset();
}

FakeSha256::~FakeSha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

// Clearing the stored result is what lets `add` work again; the same OpenSSL context is then
// started afresh.
void FakeSha256::reset() {
    result_.clear();
    if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
}

void FakeSha256::add(const char* data, qsizetype size) {
    // A non-empty result marks the digest as finished; OpenSSL does not allow more input after the
    // final step until the context is initialised again.
    if (!result_.isEmpty()) throw std::logic_error("SHA-256 already final");
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data,
                         static_cast<std::size_t>(size)) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
}

QByteArray FakeSha256::result() {
    // The final step may run only once per initialisation, so later calls get the stored bytes. A
    // SHA-256 digest is never empty, which lets emptiness mean "not finished".
    if (!result_.isEmpty()) return result_;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) != 1)
        throw std::runtime_error("SHA-256 failed");
    result_ =
        QByteArray(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(length));
    return result_;
}

QByteArray fakeSha256(const QByteArray& bytes) {
    FakeSha256 digest;
    digest.add(bytes.constData(), bytes.size());
    return digest.result();
}

std::string fakeSha256Hex(const QByteArray& bytes) {
    return fakeSha256(bytes).toHex().toStdString();
}

// Takes the raw digest, not its hexadecimal text: 32 bytes become 44 Base64 characters.
QByteArray fakeDigestHeader(const QByteArray& rawDigest) {
    return QByteArrayLiteral("sha-256=") + rawDigest.toBase64();
}

// fromHex skips characters that are not hexadecimal instead of failing, so check the text first,
// for example with fakeIsContentHash.
QByteArray fakeHashBytes(const std::string& hexHash) {
    return QByteArray::fromHex(QByteArray::fromStdString(hexHash));
}

}  // namespace vellumby::test
