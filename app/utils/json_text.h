#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vellumby {

// The JSON value type of the whole app: member order is kept, integers stay exact.
using Json = nlohmann::ordered_json;

// Every JSON text that comes from outside the process (server answers, stored payloads, the
// preference file, page content) is read through these functions, never through
// `Json::parse` directly: they refuse nesting deeper than `kMaxJsonDepth` before any deeper
// value is built (the JSON library copies and compares values recursively), refuse texts
// longer than the caller's limit, and report every failure, including numbers out of range,
// as one `FormatError`.
namespace json_text {

inline constexpr int kMaxJsonDepth = 128;
inline constexpr std::size_t kNoSizeLimit = 0;

// Parses `text`; throws FormatError when it is not JSON (a NUL byte anywhere in it included),
// nests deeper than `maxDepth`, or is longer than `maxBytes` (when not kNoSizeLimit).
Json parse(std::string_view text, std::size_t maxBytes = kNoSizeLimit,
           int maxDepth = kMaxJsonDepth);
Json parse(const QByteArray& text, std::size_t maxBytes = kNoSizeLimit,
           int maxDepth = kMaxJsonDepth);
Json parse(const QString& text, std::size_t maxBytes = kNoSizeLimit, int maxDepth = kMaxJsonDepth);

// Parses `text` as `parse` does and shows `keep` every event of the parser as it happens
// (nlohmann's parser callback: depth, event, value so far); a value that `keep` refuses is
// left out of the result, so a long list can be checked element by element without being
// held whole. After each object the library looks through the whole enclosing array or
// object for a refused value: `keep` refuses the elements of a long list of objects, or the
// list costs the square of its length.
using ParseFilter = std::function<bool(int depth, Json::parse_event_t event, Json& parsed)>;
Json parseFiltered(std::string_view text, std::size_t maxBytes, const ParseFilter& keep,
                   int maxDepth = kMaxJsonDepth);

// The events of a JSON text in the order the parser meets them, for a reader that keeps what
// it needs as the text goes by instead of the whole value. A member's value follows its name;
// strings come in the parser's own buffers.
class Events {
public:
    virtual ~Events() = default;
    virtual void startObject() = 0;
    virtual void endObject() = 0;
    virtual void startArray() = 0;
    virtual void endArray() = 0;
    virtual void name(std::string& name) = 0;
    virtual void string(std::string& value) = 0;
    // A number, true, false or null.
    virtual void otherValue() = 0;
};

// Shows `events` the text's events; refuses the same texts as `parse`, with the same
// FormatError (the events before the failure have been shown by then).
void walk(std::string_view text, Events& events, std::size_t maxBytes = kNoSizeLimit,
          int maxDepth = kMaxJsonDepth);

// The same, but gives a discarded value (`is_discarded()`) instead of throwing.
Json tryParse(std::string_view text, std::size_t maxBytes = kNoSizeLimit,
              int maxDepth = kMaxJsonDepth) noexcept;

}  // namespace json_text
}  // namespace vellumby
