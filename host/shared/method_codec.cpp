/*
 * Writes values, calls and replies by appending to a byte vector, and reads them back through a
 * cursor that only moves forward. Encoding rests on putValue, which recurses into lists and maps.
 * Decoding checks the message size, lets a Reader consume the bytes and succeeds only when none
 * are left over. The Reader is held by three limits at once: the input that remains, the nesting
 * depth and a memory budget. One failed read fails the whole decode, so callers get no half-filled
 * result.
 */
#include "method_codec.h"

#include <cstring>

namespace method_codec {
namespace {

// These numbers travel in the messages, and putValue and Reader::value must agree on them. Give a
// new kind a new number; renumbering would break the other side.
enum Tag : std::uint8_t {
    tagNull = 0,
    tagFalse = 1,
    tagTrue = 2,
    tagInt64 = 3,
    tagDouble = 4,
    tagText = 5,
    tagBytes = 6,
    tagList = 7,
    tagMap = 8,
};

enum ReplyTag : std::uint8_t { replySuccess = 0, replyError = 1, replyNotImplemented = 2 };

// Shifting gives the same bytes on any machine, whatever its byte order: 0x01020304 is written as
// 04 03 02 01.
void putU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putU64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The size must fit in 32 bits, as the prefix keeps no more than that.
void putSized(Bytes& out, const void* data, std::size_t size) {
    putU32(out, static_cast<std::uint32_t>(size));
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

void putText(Bytes& out, std::string_view text) { putSized(out, text.data(), text.size()); }

// Each overload writes its tag, then its body. The map {"a": true} becomes 8, 1 0 0 0 (count), 5,
// 1 0 0 0 (length), 0x61, 2. A new alternative in the variant needs an overload here, a tag and a
// case in Reader::value.
void putValue(Bytes& out, const Value& value) {
    struct Visitor {
        Bytes& out;
        void operator()(std::monostate) const { out.push_back(tagNull); }
        void operator()(bool v) const { out.push_back(v ? tagTrue : tagFalse); }
        void operator()(std::int64_t v) const {
            out.push_back(tagInt64);
            putU64(out, static_cast<std::uint64_t>(v));
        }
        void operator()(double v) const {
            out.push_back(tagDouble);
            std::uint64_t bits;
            // Copying the bits keeps negative zero and NaN payloads exactly as they are.
            std::memcpy(&bits, &v, sizeof bits);
            putU64(out, bits);
        }
        void operator()(const std::string& v) const {
            out.push_back(tagText);
            putText(out, v);
        }
        void operator()(const Bytes& v) const {
            out.push_back(tagBytes);
            putSized(out, v.data(), v.size());
        }
        void operator()(const List& v) const {
            out.push_back(tagList);
            putU32(out, static_cast<std::uint32_t>(v.size()));
            for (const auto& item : v) putValue(out, item);
        }
        void operator()(const Map& v) const {
            out.push_back(tagMap);
            putU32(out, static_cast<std::uint32_t>(v.size()));
            for (const auto& [key, item] : v) {
                putValue(out, key);
                putValue(out, item);
            }
        }
    };
    std::visit(Visitor{out}, value.data);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        std::uint32_t cp;
        std::uint32_t min;
        // The lead byte fixes how many continuation bytes follow, and `min` is the smallest code
        // point that needs that length. E2 82 AC has two and yields 0x20AC, which is above 0x800.
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            // A continuation byte without a lead, or a lead of 0xF8 and up.
            return false;
        }
        // n - i still counts the lead byte, hence "<=": with 2 bytes left and 2 continuation bytes
        // expected, the sequence is cut off.
        if (n - i <= static_cast<std::size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            const std::uint8_t cc = p[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // C0 80 decodes to 0, below its minimum of 0x80, and is refused here as overlong.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// A cursor over bytes it does not own, which must outlive it. Every advance is checked against
// remaining() first, so pos_ stays within size_ and the subtraction there cannot wrap. After a
// false return the cursor may stand in the middle of a value, so the Reader must be given up.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // Takes `bytes` from what the decoded values may still take; false past the bound.
    bool charge(std::size_t bytes) {
        // Compared before subtracting, because the unsigned budget would otherwise wrap to a huge
        // number.
        if (bytes > budget_) return false;
        budget_ -= bytes;
        return true;
    }

    bool atEnd() const { return pos_ == size_; }
    std::size_t remaining() const { return size_ - pos_; }

    bool byte(std::uint8_t& out) {
        if (remaining() < 1) return false;
        out = data_[pos_++];
        return true;
    }

    bool u32(std::uint32_t& out) {
        if (remaining() < 4) return false;
        out = 0;
        // Widened before the shift: a plain byte is promoted to int, where 0x80 << 24 does not
        // fit.
        for (int i = 0; i < 4; ++i) out |= std::uint32_t{data_[pos_ + i]} << (8 * i);
        pos_ += 4;
        return true;
    }

    bool u64(std::uint64_t& out) {
        if (remaining() < 8) return false;
        out = 0;
        for (int i = 0; i < 8; ++i) out |= std::uint64_t{data_[pos_ + i]} << (8 * i);
        pos_ += 8;
        return true;
    }

    // A length-prefixed run of bytes that lies inside the input.
    bool sized(const std::uint8_t*& start, std::size_t& length) {
        std::uint32_t n;
        // Checking the length against the input first keeps `start` and the whole run inside it.
        // Nothing is copied; the caller gets a pointer into the message.
        if (!u32(n) || n > remaining()) return false;
        start = data_ + pos_;
        length = n;
        pos_ += n;
        return true;
    }

    bool text(std::string& out) {
        const std::uint8_t* start;
        std::size_t length;
        // The length is paid for before the text is scanned or copied.
        if (!sized(start, length) || !charge(length) || !isUtf8(start, length)) return false;
        out.assign(reinterpret_cast<const char*>(start), length);
        return true;
    }

    // A value whose own `Value` has been paid for by its container (the top one by `decoded`).
    bool value(Value& out, int depth) {
        std::uint8_t tag;
        if (!byte(tag)) return false;
        switch (tag) {
            case tagNull:
                out = Value();
                return true;
            case tagFalse:
            case tagTrue:
                out = Value(tag == tagTrue);
                return true;
            case tagInt64: {
                std::uint64_t bits;
                if (!u64(bits)) return false;
                out = Value(static_cast<std::int64_t>(bits));
                return true;
            }
            case tagDouble: {
                std::uint64_t bits;
                if (!u64(bits)) return false;
                double v;
                std::memcpy(&v, &bits, sizeof v);
                out = Value(v);
                return true;
            }
            case tagText: {
                std::string s;
                if (!text(s)) return false;
                out = Value(std::move(s));
                return true;
            }
            case tagBytes: {
                const std::uint8_t* start;
                std::size_t length;
                if (!sized(start, length) || !charge(length)) return false;
                out = Value(Bytes(start, start + length));
                return true;
            }
            case tagList:
            case tagMap: {
                // The top value has depth 0 and items one more than their container, so 64
                // containers may be nested and a 65th is refused. This bounds the recursion and
                // with it the stack.
                if (depth >= kMaxNesting) return false;
                std::uint32_t count;
                if (!u32(count)) return false;
                // Every value takes at least one byte: a count beyond what is left is a lie,
                // refused before anything is reserved.
                const std::size_t perItem = tag == tagList ? 1 : 2;
                // A map entry is two values and so at least two bytes: with 5 bytes left, a map
                // may claim 2 entries but not 3. Dividing avoids a product that could overflow.
                if (count > remaining() / perItem) return false;
                // The items' slots, paid for before they are reserved.
                if (!charge(std::size_t{count} * perItem * sizeof(Value))) return false;
                // Reserving exactly `count` slots means that the vector never regrows beyond what
                // was charged.
                if (tag == tagList) {
                    List list;
                    list.reserve(count);
                    for (std::uint32_t i = 0; i < count; ++i) {
                        Value item;
                        if (!value(item, depth + 1)) return false;
                        list.push_back(std::move(item));
                    }
                    out = Value(std::move(list));
                } else {
                    Map map;
                    map.reserve(count);
                    for (std::uint32_t i = 0; i < count; ++i) {
                        Value key, item;
                        if (!value(key, depth + 1) || !value(item, depth + 1)) return false;
                        map.emplace_back(std::move(key), std::move(item));
                    }
                    out = Value(std::move(map));
                }
                return true;
            }
            default:
                return false;
        }
    }

    // The top value of a message, its own `Value` paid for.
    bool decoded(Value& out) { return charge(sizeof(Value)) && value(out, 0); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    // One budget serves the whole message: a call's name and arguments, or an error's texts and
    // details, draw on the same sum.
    std::size_t budget_ = kMaxDecodedBytes;
};

// A null pointer is allowed only with size 0. Such an empty message passes here and then fails at
// the first read.
bool withinBounds(const std::uint8_t* data, std::size_t size) {
    return (data != nullptr || size == 0) && size <= kMaxMessageBytes;
}

}  // namespace

// Scans in order, so the first of several equal keys wins, and keys that are not text are passed
// over. The pointer leads into this value and is good only while the map is unchanged.
const Value* Value::find(std::string_view key) const {
    const auto* map = get<Map>();
    if (!map) return nullptr;
    for (const auto& [k, v] : *map) {
        const auto* text = k.get<std::string>();
        if (text && *text == key) return &v;
    }
    return nullptr;
}

Bytes encodeValue(const Value& value) {
    Bytes out;
    putValue(out, value);
    return out;
}

std::optional<Value> decodeValue(const std::uint8_t* data, std::size_t size) {
    if (!withinBounds(data, size)) return std::nullopt;
    Reader reader(data, size);
    Value value;
    if (!reader.decoded(value) || !reader.atEnd()) return std::nullopt;
    return value;
}

Bytes encodeMethodCall(std::string_view method, const Value& arguments) {
    Bytes out;
    // The name goes out without a tag, which is why decodeMethodCall reads it with text() and not
    // value().
    putText(out, method);
    putValue(out, arguments);
    return out;
}

std::optional<MethodCall> decodeMethodCall(const std::uint8_t* data, std::size_t size) {
    if (!withinBounds(data, size)) return std::nullopt;
    Reader reader(data, size);
    MethodCall call;
    // The operands run left to right, which must match the order in which encodeMethodCall writes.
    if (!reader.text(call.method) || !reader.decoded(call.arguments) || !reader.atEnd())
        return std::nullopt;
    return call;
}

Bytes encodeSuccess(const Value& result) {
    // The braces make a vector of one byte, the reply tag. Parentheses would take the tag as a
    // length: none for 0, two zero bytes for 2.
    Bytes out{replySuccess};
    putValue(out, result);
    return out;
}

Bytes encodeError(std::string_view code, std::string_view message, const Value& details) {
    Bytes out{replyError};
    putText(out, code);
    putText(out, message);
    putValue(out, details);
    return out;
}

Bytes encodeNotImplemented() { return Bytes{replyNotImplemented}; }

std::optional<Reply> decodeReply(const std::uint8_t* data, std::size_t size) {
    if (!withinBounds(data, size)) return std::nullopt;
    Reader reader(data, size);
    std::uint8_t tag;
    if (!reader.byte(tag)) return std::nullopt;
    Reply reply;
    switch (tag) {
        case replySuccess:
            reply.kind = ReplyKind::success;
            if (!reader.decoded(reply.value)) return std::nullopt;
            break;
        case replyError:
            reply.kind = ReplyKind::error;
            if (!reader.text(reply.errorCode) || !reader.text(reply.errorMessage) ||
                !reader.decoded(reply.value))
                return std::nullopt;
            break;
        case replyNotImplemented:
            reply.kind = ReplyKind::notImplemented;
            break;
        default:
            return std::nullopt;
    }
    // Applies to every kind; a "not implemented" reply must therefore be exactly one byte long.
    if (!reader.atEnd()) return std::nullopt;
    return reply;
}

}  // namespace method_codec
