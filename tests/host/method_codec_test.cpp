/*
 * Pins down the binary format in which values, method calls and replies cross the channel. Values
 * are encoded and decoded again, compared with hand-written bytes, and decoded from broken or
 * oversized input, which has to give nullopt. deepList and listOfNulls build input right at a
 * limit or past it. The later tests wrap values in calls and in success, error and not-implemented
 * replies.
 */
#include "method_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using method_codec::Bytes;
using method_codec::List;
using method_codec::Map;
using method_codec::ReplyKind;
using method_codec::Value;

namespace {

Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

std::optional<Value> decode(const Bytes& bytes) {
    return method_codec::decodeValue(bytes.data(), bytes.size());
}

class MethodCodecRoundTrip : public testing::TestWithParam<Value> {};

TEST_P(MethodCodecRoundTrip, DecodesWhatItEncoded) {
    const auto encoded = method_codec::encodeValue(GetParam());
    EXPECT_EQ(decode(encoded), std::optional<Value>(GetParam()));
}

// Wraps null in depth lists: 0 gives null itself, 2 gives [[null]]. kMaxNesting levels must still
// decode, and one more is refused.
Value deepList(int depth) {
    Value v = nullptr;
    for (int i = 0; i < depth; ++i) v = Value(List{v});
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Values, MethodCodecRoundTrip,
    testing::Values(
        Value(), Value(true), Value(false), Value(std::numeric_limits<std::int64_t>::min()),
        Value(std::numeric_limits<std::int64_t>::max()), Value(-0.0), Value(1.5),
        Value(std::numeric_limits<double>::infinity()), Value(""),
        Value("\xD0\xB6 \xE2\x9C\x93 \xF0\x9F\x98\x80"), Value(Bytes{}),
        Value(bytesOf({0, 1, 127, 128, 255})),
        Value(List{Value(1), Value("two"), Value(List{Value(), Value(Bytes{9})})}),
        Value(Map{{Value("z"), Value(1)}, {Value("a"), Value(2)}, {Value(7), Value(false)}}),
        deepList(method_codec::kMaxNesting)));

TEST(MethodCodec, WritesTheAgreedBytes) {
    // The layout both sides of the channel rely on.
    const Map reply{{Value("bytes"), Value(bytesOf({0x89, 0x50}))},
                    {Value("extension"), Value(".png")}};
    // A value starts with a tag byte; for text, bytes, lists and maps a four-byte count follows,
    // lowest byte first. A map's entries are then key and value in turn, with nothing between
    // them.
    EXPECT_EQ(method_codec::encodeSuccess(Value(reply)),
              bytesOf({0,                                             // success
                       8,   2,   0, 0, 0,                             // map of 2
                       5,   5,   0, 0, 0, 'b',  'y',  't', 'e', 's',  // "bytes"
                       6,   2,   0, 0, 0, 0x89, 0x50,                 // 2 bytes
                       5,   9,   0, 0, 0, 'e',  'x',  't', 'e', 'n', 's', 'i',
                       'o', 'n', 5, 4, 0, 0,    0,    '.', 'p', 'n', 'g'}));
    // Integers take eight bytes in two's complement, lowest first: -2 is 0xFFFFFFFFFFFFFFFE, so FE
    // leads.
    EXPECT_EQ(method_codec::encodeValue(Value(std::int64_t{-2})),
              bytesOf({3, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // As an IEEE double 1.0 is 0x3FF0000000000000, so F0 and 3F come last.
    EXPECT_EQ(method_codec::encodeValue(Value(1.0)), bytesOf({4, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    // The method name has a length but not the text tag 5; the final 0 is the null argument.
    EXPECT_EQ(method_codec::encodeMethodCall("go", Value()), bytesOf({2, 0, 0, 0, 'g', 'o', 0}));
}

struct MalformedCase {
    const char* name;
    Bytes bytes;
};

class MethodCodecMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(MethodCodecMalformed, IsRefused) { EXPECT_EQ(decode(GetParam().bytes), std::nullopt); }

Bytes nested(int depth) { return method_codec::encodeValue(deepList(depth)); }

// Some lengths promise more than the input holds: BytesPastTheEnd claims 4,294,967,295 bytes and
// has one; HugeMapCount claims three entries, which need at least six bytes, and has four. The
// UTF-8 cases are ill-formed: C0 80 spells U+0000 in two bytes, ED A0 80 is the surrogate U+D800,
// F4 90 80 80 is U+110000, and E2 9C lacks its third byte. TrailingByte is a complete null with a
// byte left over.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MethodCodecMalformed,
    testing::Values(MalformedCase{"Empty", {}}, MalformedCase{"UnknownTag", bytesOf({9})},
                    MalformedCase{"ShortInteger", bytesOf({3, 1, 2, 3})},
                    MalformedCase{"ShortDouble", bytesOf({4, 0, 0})},
                    MalformedCase{"TextPastTheEnd", bytesOf({5, 4, 0, 0, 0, 'a'})},
                    MalformedCase{"BytesPastTheEnd", bytesOf({6, 0xFF, 0xFF, 0xFF, 0xFF, 1})},
                    MalformedCase{"OverlongUtf8", bytesOf({5, 2, 0, 0, 0, 0xC0, 0x80})},
                    MalformedCase{"SurrogateInUtf8", bytesOf({5, 3, 0, 0, 0, 0xED, 0xA0, 0x80})},
                    MalformedCase{"BeyondUnicode",
                                  bytesOf({5, 4, 0, 0, 0, 0xF4, 0x90, 0x80, 0x80})},
                    MalformedCase{"CutUtf8", bytesOf({5, 2, 0, 0, 0, 0xE2, 0x9C})},
                    MalformedCase{"HugeListCount", bytesOf({7, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
                    MalformedCase{"HugeMapCount", bytesOf({8, 3, 0, 0, 0, 0, 0, 0, 0})},
                    MalformedCase{"TrailingByte", bytesOf({0, 0})},
                    MalformedCase{"TooDeep", nested(method_codec::kMaxNesting + 1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MethodCodec, RefusesMessagesOverTheLimit) {
    const Bytes one = bytesOf({0});
    // The buffer holds one byte whatever the length claims, so the length must be refused before
    // anything past that byte is read.
    EXPECT_EQ(method_codec::decodeValue(one.data(), method_codec::kMaxMessageBytes + 1),
              std::nullopt);
    EXPECT_EQ(method_codec::decodeValue(nullptr, 1), std::nullopt);
}

// A list of N nulls takes 5 + N bytes on the wire.
Bytes listOfNulls(std::size_t bytes) {
    Bytes out(bytes, 0);
    // Needs bytes to be at least 5, for the tag and the count; less would wrap around. The zero
    // fill already makes every element a null.
    const std::uint32_t count = static_cast<std::uint32_t>(bytes - 5);
    out[0] = 7;
    // Lowest byte first: for 1005 bytes the count is 1000, 0x3E8, written E8 03 00 00.
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    return out;
}

// What the decoded values take in memory is bounded, not only the message's bytes: each
// value costs far more than the one byte a null takes on the wire.
TEST(MethodCodec, RefusesAMessageWhoseValuesWouldTakeTooMuchMemory) {
    // 4 MiB is under the message limit, which has to let a 10 MiB image through, yet it holds
    // 4,194,299 nulls, so there the bound on memory refuses it.
    for (const std::size_t size : {std::size_t{64} * 1024 * 1024, method_codec::kMaxMessageBytes,
                                   std::size_t{4} * 1024 * 1024}) {
        SCOPED_TRACE(size);
        const Bytes nulls = listOfNulls(size);
        EXPECT_EQ(method_codec::decodeValue(nulls.data(), nulls.size()), std::nullopt);
        Bytes reply{0};
        reply.insert(reply.end(), nulls.begin(), nulls.end() - 1);
        EXPECT_EQ(method_codec::decodeReply(reply.data(), reply.size()), std::nullopt);
    }
    // Many short texts in nested lists add up the same way.
    List texts(500'000, Value("t"));
    // Each text takes 6 bytes (tag, length, one letter), which makes the message 6,000,015 bytes,
    // again under the message limit.
    const Bytes nested = method_codec::encodeValue(Value(List{Value(texts), Value(texts)}));
    EXPECT_EQ(method_codec::decodeValue(nested.data(), nested.size()), std::nullopt);
    // A small list of nulls is fine.
    const Bytes few = listOfNulls(1005);
    const auto decoded = method_codec::decodeValue(few.data(), few.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->get<List>()->size(), 1000u);
}

// The largest answer of the clipboard channel: an image of the largest size and its extension.
TEST(MethodCodec, CarriesTheLargestClipboardImage) {
    // This is exactly 10 MiB. The message limit and the memory bound must both leave room for it,
    // or the largest image could be read but not delivered.
    const Map image{{Value("bytes"), Value(Bytes(10'485'760, 0xAB))},
                    {Value("extension"), Value(".jpeg")}};
    const Bytes reply = method_codec::encodeSuccess(Value(image));
    const auto decoded = method_codec::decodeReply(reply.data(), reply.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->value, Value(image));
}

TEST(MethodCodec, CarriesCallsAndTheThreeReplies) {
    const auto call = method_codec::encodeMethodCall("pasteImage", Value(List{Value(1)}));
    const auto decodedCall = method_codec::decodeMethodCall(call.data(), call.size());
    ASSERT_TRUE(decodedCall.has_value());
    EXPECT_EQ(decodedCall->method, "pasteImage");
    EXPECT_EQ(decodedCall->arguments, Value(List{Value(1)}));
    // Without its last byte the argument is cut short, and the call as a whole is refused.
    EXPECT_EQ(method_codec::decodeMethodCall(call.data(), call.size() - 1), std::nullopt);

    const auto success = method_codec::encodeSuccess(Value("ok"));
    auto reply = method_codec::decodeReply(success.data(), success.size());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, ReplyKind::success);
    EXPECT_EQ(reply->value, Value("ok"));

    const auto error = method_codec::encodeError("busy", "Clipboard busy", Value(3));
    reply = method_codec::decodeReply(error.data(), error.size());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, ReplyKind::error);
    EXPECT_EQ(reply->errorCode, "busy");
    EXPECT_EQ(reply->errorMessage, "Clipboard busy");
    EXPECT_EQ(reply->value, Value(3));

    const auto notImplemented = method_codec::encodeNotImplemented();
    reply = method_codec::decodeReply(notImplemented.data(), notImplemented.size());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, ReplyKind::notImplemented);

    // An empty message has no kind, and the lone 0 is a success without the value that must follow
    // it.
    for (const auto& bad : {bytesOf({}), bytesOf({3}), bytesOf({2, 0}), bytesOf({0})}) {
        EXPECT_EQ(method_codec::decodeReply(bad.data(), bad.size()), std::nullopt);
    }
}

// find gives a null pointer for an absent key and also for a value that is no map, so a caller
// need not check the type first. The numeric key is passed over.
TEST(MethodCodec, FindsMapEntriesByTextKey) {
    const Value map(Map{{Value(1), Value("number key")}, {Value("extension"), Value(".gif")}});
    ASSERT_NE(map.find("extension"), nullptr);
    EXPECT_EQ(*map.find("extension"), Value(".gif"));
    EXPECT_EQ(map.find("bytes"), nullptr);
    EXPECT_EQ(Value("text").find("extension"), nullptr);
}

}  // namespace
