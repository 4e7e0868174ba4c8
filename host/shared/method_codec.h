#pragma once

// The method codec of the named channels between the host program and the app module: method
// calls and their replies as bytes. Plain C++, shared by the Windows host and the app module.
//
// Values: null, bool, 64-bit integer, double, UTF-8 text, bytes, list and map (keys of any
// kind, in order). A value is a tag byte followed by its body; counts and lengths are 32-bit
// little-endian, numbers 8 bytes little-endian.
// A call is a text (the method name) followed by one value (the arguments).
// A reply is one byte: 0 success followed by the value; 1 error followed by the code (text),
// the message (text) and the details (value); 2 not implemented.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace method_codec {

struct Value;
using Bytes = std::vector<std::uint8_t>;
using List = std::vector<Value>;
using Map = std::vector<std::pair<Value, Value>>;

struct Value {
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, List, Map> data;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : data(v) {}
    Value(std::int64_t v) : data(v) {}
    Value(int v) : data(std::int64_t{v}) {}
    Value(double v) : data(v) {}
    Value(std::string v) : data(std::move(v)) {}
    Value(const char* v) : data(std::string(v)) {}
    Value(Bytes v) : data(std::move(v)) {}
    Value(List v) : data(std::move(v)) {}
    Value(Map v) : data(std::move(v)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(data); }
    template <typename T>
    const T* get() const {
        return std::get_if<T>(&data);
    }
    // The entry of a map under a text key, or null when this is no map or has no such key.
    const Value* find(std::string_view key) const;

    friend bool operator==(const Value&, const Value&) = default;
};

struct MethodCall {
    std::string method;
    Value arguments;
};

enum class ReplyKind { success, error, notImplemented };

struct Reply {
    ReplyKind kind = ReplyKind::notImplemented;
    Value value;  // success: the result; error: the details
    std::string errorCode;
    std::string errorMessage;
};

// Bounds on what a decoder accepts from the other side. The largest message the channels
// carry is the clipboard's image (at most 10,485,760 bytes) with its extension.
inline constexpr std::size_t kMaxMessageBytes = 10'485'760u + 64u * 1024u;
inline constexpr int kMaxNesting = 64;
// What the decoded values of one message may take in memory: every value counts the size of a
// `Value`, a text or bytes its length too. A value costs far more than the one byte a null or a
// boolean takes in the message, so the bytes alone do not bound it.
inline constexpr std::size_t kMaxDecodedBytes = 16u * 1024u * 1024u;

Bytes encodeValue(const Value& value);
// Null when the bytes are not exactly one well-formed value within the bounds.
std::optional<Value> decodeValue(const std::uint8_t* data, std::size_t size);

Bytes encodeMethodCall(std::string_view method, const Value& arguments);
std::optional<MethodCall> decodeMethodCall(const std::uint8_t* data, std::size_t size);

Bytes encodeSuccess(const Value& result);
Bytes encodeError(std::string_view code, std::string_view message, const Value& details = {});
Bytes encodeNotImplemented();
std::optional<Reply> decodeReply(const std::uint8_t* data, std::size_t size);

}  // namespace method_codec
