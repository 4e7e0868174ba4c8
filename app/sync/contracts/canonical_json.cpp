/*
 * Turns a JSON value into one fixed text: no white space, object members sorted by the UTF-16 code
 * units of their keys, and strings escaped in one way only. The same walk serves two outputs, a
 * string that keeps the text and a counter that keeps only its length, so both accept and reject
 * the same values. Strings are read as UTF-8 that may also hold lone surrogates in three-byte
 * form, which is the form wtf8FromUtf16 produces. Floating-point numbers, binary values and
 * malformed text end in the same exception.
 */
#include "sync/contracts/canonical_json.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sync/contracts/sync_v5_contract_exception.h"

namespace vellumby {

namespace {

using Json = nlohmann::ordered_json;

// Being noreturn lets readUnit and open end in this call without returning a value.
[[noreturn]] void failInvalidType() {
    throw SyncV5ContractException(QStringLiteral("invalid_type"), QStringLiteral("canonical_json"));
}

// Continuation bytes have the form 10xxxxxx, so only the top two bits are compared.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// One step of reading UTF-8 that may hold surrogates in their three-byte form.
struct Unit {
    char32_t codePoint;  // a scalar value, or a surrogate code unit
    size_t length;       // bytes read
};

// Reads the unit at `at`; fails for bytes that are not (generalised) UTF-8.
Unit readUnit(const std::string& bytes, size_t at) {
    // The cast matters because char may be signed, and bytes from 0x80 up would then compare as
    // negative numbers.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // `at` must lie inside the text, since the lead byte is read without a check; `left` guards
    // the bytes after it.
    const size_t left = bytes.size() - at;
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    // Leads 0x80 to 0xC1 match no branch and fail at the end: they are continuation bytes or could
    // only start an overlong form. As an example, C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (left < 2 || !isContinuation(byte(at + 1))) failInvalidType();
        return {static_cast<char32_t>(((lead & 0x1F) << 6) | (byte(at + 1) & 0x3F)), 2};
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !isContinuation(byte(at + 1)) || !isContinuation(byte(at + 2)))
            failInvalidType();
        // Surrogates are let through on purpose: ED A0 80 gives 0xD000 | 0x800 = 0xD800. Rejecting
        // them here would make text with an unpaired surrogate impossible to write.
        const char32_t cp =
            ((lead & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
        if (cp < 0x800) failInvalidType();  // overlong
        return {cp, 3};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !isContinuation(byte(at + 1)) || !isContinuation(byte(at + 2)) ||
            !isContinuation(byte(at + 3))) {
            failInvalidType();
        }
        const char32_t cp = ((lead & 0x07) << 18) | ((byte(at + 1) & 0x3F) << 12) |
                            ((byte(at + 2) & 0x3F) << 6) | (byte(at + 3) & 0x3F);
        // Lead F0 can still spell an overlong form and F4 a value past the last code point, so the
        // range is checked after decoding.
        if (cp < 0x10000 || cp > 0x10FFFF) failInvalidType();
        return {cp, 4};
    }
    failInvalidType();
}

bool isHighSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool isLowSurrogate(char32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// Calls `visit` with every character of the text: a scalar value, or an unpaired
// surrogate code unit. A pair of surrogates in three-byte form is joined.
template <typename Visit>
void forEachCharacter(const std::string& bytes, Visit&& visit) {
    size_t at = 0;
    while (at < bytes.size()) {
        Unit unit = readUnit(bytes, at);
        at += unit.length;
        if (isHighSurrogate(unit.codePoint) && at < bytes.size()) {
            const auto lead = static_cast<unsigned char>(bytes[at]);
            // Every surrogate in three-byte form starts with ED, so another lead byte can't be the
            // second half of a pair.
            if (lead == 0xED) {
                const Unit next = readUnit(bytes, at);
                if (isLowSurrogate(next.codePoint)) {
                    at += next.length;
                    // ED A0 BD ED B8 80 reads as D83D and DE00, which join to 0x10000 + (0x3D <<
                    // 10) + 0x200 = 0x1F600.
                    visit(0x10000 + ((unit.codePoint - 0xD800) << 10) + (next.codePoint - 0xDC00));
                    continue;
                }
            }
        }
        // When the next unit is no low surrogate, `at` has not moved past it, so it gets its own
        // turn in the loop and may itself begin a pair.
        visit(unit.codePoint);
    }
}

std::u16string utf16Units(const std::string& bytes) {
    std::u16string units;
    // The byte count is always enough: one to three bytes give one unit and four bytes give two.
    units.reserve(bytes.size());
    forEachCharacter(bytes, [&](char32_t cp) {
        if (cp >= 0x10000) {
            // For 0x1F600 the offset is 0xF600: its upper bits 0x3D give D83D and its lower ten
            // bits 0x200 give DE00.
            units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
    });
    return units;
}

// Counts the bytes written into it: the size of a canonical text, found without keeping it.
// Members are written in any order (the order changes no size).
struct ByteCount {
    // The members below mirror the std::string calls the writing templates make; a template that
    // uses another call needs it here too.
    size_t bytes = 0;
    void push_back(char) { ++bytes; }
    ByteCount& operator+=(const std::string& text) {
        bytes += text.size();
        return *this;
    }
    ByteCount& operator+=(const char* text) {
        bytes += std::char_traits<char>::length(text);
        return *this;
    }
};

// Counting skips the sort and its key conversions. A malformed key still fails there, because
// writeText reads each key.
template <typename Out>
constexpr bool kSortsMembers = !std::is_same_v<Out, ByteCount>;

// A lone surrogate falls in the three-byte branch, which is what wtf8FromUtf16 relies on;
// writeText escapes it before it could get here.
template <typename Out>
void appendUtf8(Out& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Writes exactly four lower-case digits from the highest down, so `unit` must fit in 16 bits: 0x1F
// comes out as 001f.
template <typename Out>
void appendHexEscape(Out& out, char32_t unit) {
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(unit >> shift) & 0xF]);
}

// True when every byte is printable ASCII that needs no escape.
bool isPlainAscii(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // 0x7F only misses the shortcut; the slow path below writes it unescaped.
        if (byte < 0x20 || byte >= 0x7F || byte == '"' || byte == '\\') return false;
    }
    return true;
}

// Unlike isPlainAscii this accepts quotes, backslashes and control characters, since it decides
// only how keys are ordered.
bool isAscii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

template <typename Out>
void writeText(Out& out, const std::string& text) {
    out.push_back('"');
    if (isPlainAscii(text)) {
        // Most texts (ids, dates, keys) are written as they are.
        out += text;
        out.push_back('"');
        return;
    }
    forEachCharacter(text, [&](char32_t cp) {
        switch (cp) {
            case U'"':
                out += "\\\"";
                return;
            case U'\\':
                out += "\\\\";
                return;
            case U'\b':
                out += "\\b";
                return;
            case U'\t':
                out += "\\t";
                return;
            case U'\n':
                out += "\\n";
                return;
            case U'\f':
                out += "\\f";
                return;
            case U'\r':
                out += "\\r";
                return;
            default:
                break;
        }
        // Control characters without a short form and unpaired surrogates are written as
        // hexadecimal escapes, which keeps the output valid UTF-8. All other characters, non-ASCII
        // ones included, are written as themselves.
        if (cp < 0x20 || (cp >= 0xD800 && cp <= 0xDFFF)) {
            appendHexEscape(out, cp);
        } else {
            appendUtf8(out, cp);
        }
    });
    out.push_back('"');
}

// An array or object being written: its members in writing order and the next one.
struct Frame {
    // Points into the caller's value, as the iterators do, so that value must stay unchanged while
    // it is being written.
    const Json* container = nullptr;
    std::vector<Json::const_iterator> members;  // objects only
    size_t next = 0;
};

// An object's members in writing order: by the UTF-16 code units of their keys.
void sortMembers(std::vector<Json::const_iterator>& members) {
    bool asciiKeys = true;
    for (const auto& it : members) asciiKeys = asciiKeys && isAscii(it.key());
    if (asciiKeys) {
        // For ASCII the byte order is the UTF-16 code unit order.
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return a.key() < b.key(); });
        return;
    }
    // Byte order and UTF-16 order differ above the basic plane: U+E000 has the smaller bytes, yet
    // U+1F600 sorts first because its first unit D83D is below E000. The units are worked out once
    // per key, not at each comparison.
    std::vector<std::pair<std::u16string, Json::const_iterator>> keyed;
    keyed.reserve(members.size());
    for (const auto& it : members) keyed.emplace_back(utf16Units(it.key()), it);
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) members[i] = keyed[i].second;
}

// Writes a scalar, or opens a container and returns its frame to be filled.
template <typename Out>
bool open(Out& out, const Json& value, Frame& frame) {
    switch (value.type()) {
        case Json::value_t::null:
            out += "null";
            return false;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return false;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            return false;
        // Unsigned numbers have their own case because those above the signed 64-bit maximum would
        // change in the signed one.
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            return false;
        case Json::value_t::string:
            writeText(out, value.get_ref<const std::string&>());
            return false;
        case Json::value_t::array:
            out.push_back('[');
            frame = Frame{&value, {}, 0};
            return true;
        case Json::value_t::object: {
            out.push_back('{');
            frame = Frame{&value, {}, 0};
            frame.members.reserve(value.size());
            for (auto it = value.cbegin(); it != value.cend(); ++it) frame.members.push_back(it);
            if constexpr (kSortsMembers<Out>) sortMembers(frame.members);
            return true;
        }
        // Floats are refused even when their value is whole, so 1.0 fails where 1 is written.
        case Json::value_t::number_float:
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
    }
    failInvalidType();
}

// Walks the value with its own stack instead of recursion, so deep nesting uses heap memory and
// can't exhaust the call stack. For example [1,{"b":2,"a":3}] is written as [1,{"a":3,"b":2}].
template <typename Out>
void writeCanonical(Out& out, const Json& value) {
    std::vector<Frame> stack;
    Frame frame;
    // A scalar at the top is already written in full here, and the loop doesn't run.
    if (open(out, value, frame)) stack.push_back(std::move(frame));
    while (!stack.empty()) {
        Frame& top = stack.back();
        const bool isObject = top.container->is_object();
        const size_t count = isObject ? top.members.size() : top.container->size();
        // An empty container gets here on its first turn, so it is closed at once with no comma.
        if (top.next == count) {
            out.push_back(isObject ? '}' : ']');
            stack.pop_back();
            continue;
        }
        if (top.next > 0) out.push_back(',');
        const Json* child;
        if (isObject) {
            const auto& member = top.members[top.next];
            writeText(out, member.key());
            out.push_back(':');
            child = &member.value();
        } else {
            child = &(*top.container)[top.next];
        }
        // The position moves on before the child is opened, so the parent continues with its next
        // member once the child's frame is popped. `child` points into the JSON value, not the
        // stack, and outlives a push.
        ++top.next;
        // `top` may dangle once a frame is pushed.
        Frame childFrame;
        if (open(out, *child, childFrame)) stack.push_back(std::move(childFrame));
    }
}

}  // namespace

std::string writeCanonicalJson(const nlohmann::ordered_json& value) {
    std::string out;
    writeCanonical(out, value);
    return out;
}

// Equals the size of the text from writeCanonicalJson, 7 for {"a":1}, and throws for the same
// values, without building the text.
std::size_t canonicalJsonSize(const nlohmann::ordered_json& value) {
    ByteCount count;
    writeCanonical(count, value);
    return count.bytes;
}

std::string wtf8FromUtf16(const QString& text) {
    std::string out;
    // Three bytes per unit is the upper limit, as a surrogate pair takes four bytes for its two
    // units.
    out.reserve(static_cast<size_t>(text.size()) * 3);
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text.at(i).unicode();
        // The bounds test comes before the look at the next unit, so a high surrogate at the end
        // of the text counts as unpaired.
        if (QChar::isHighSurrogate(unit) && i + 1 < size &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(unit, text.at(i + 1).unicode()));
            ++i;
        } else {
            // An unpaired surrogate is kept in three-byte form, D800 as ED A0 80, which readUnit
            // accepts. Nothing is replaced, so different texts give different bytes.
            appendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace vellumby
