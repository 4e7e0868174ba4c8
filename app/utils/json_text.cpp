#include "utils/json_text.h"

#include "utils/format_error.h"

namespace vellumby::json_text {
namespace {

struct TooDeep {};

// Whether an array or object of `text` opens inside `maxDepth` others: one pass over the text,
// brackets inside strings left out. For a valid text this is the nesting the parser would
// build; an invalid one fails in the parser anyway.
bool nestsDeeperThan(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;  // the escaped character, whatever it is
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (depth >= maxDepth) return true;
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

void requireFitting(std::string_view text, std::size_t maxBytes) {
    if (maxBytes != kNoSizeLimit && text.size() > maxBytes) {
        throw FormatError(QStringLiteral("JSON text of %1 bytes exceeds the limit of %2 bytes")
                              .arg(text.size())
                              .arg(maxBytes));
    }
    // A NUL byte is never part of a JSON text; the parser would take it for the end of the
    // input and accept the value before it.
    if (text.find('\0') != std::string_view::npos)
        throw FormatError(QStringLiteral("JSON text contains a NUL byte"));
}

FormatError tooDeep(int maxDepth) {
    return FormatError(QStringLiteral("JSON text nests deeper than %1 levels").arg(maxDepth));
}

FormatError invalid(const nlohmann::json::exception& error) {
    return FormatError(QStringLiteral("Invalid JSON: ") + QString::fromUtf8(error.what()));
}

}  // namespace

Json parseFiltered(std::string_view text, std::size_t maxBytes, const ParseFilter& keep,
                   int maxDepth) {
    requireFitting(text, maxBytes);
    // The callback sees every value's depth as the parser reaches it: an array or object
    // that would open one level too deep stops the parse before anything below it exists.
    const Json::parser_callback_t guard = [maxDepth, &keep](int depth, Json::parse_event_t event,
                                                            Json& parsed) {
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= maxDepth) {
            throw TooDeep{};
        }
        return !keep || keep(depth, event, parsed);
    };
    try {
        return Json::parse(text.begin(), text.end(), guard, true, false);
    } catch (const TooDeep&) {
        throw tooDeep(maxDepth);
    } catch (const nlohmann::json::exception& error) {
        throw invalid(error);
    }
}

Json parse(std::string_view text, std::size_t maxBytes, int maxDepth) {
    requireFitting(text, maxBytes);
    // The nesting is measured before the parser runs, and the parser runs without a callback:
    // with one, the library searches the whole enclosing array or object for a discarded value
    // each time an object ends, which makes a list of n objects cost n * n steps.
    if (nestsDeeperThan(text, maxDepth)) throw tooDeep(maxDepth);
    try {
        return Json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const nlohmann::json::exception& error) {
        throw invalid(error);
    }
}

Json parse(const QByteArray& text, std::size_t maxBytes, int maxDepth) {
    return parse(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                 maxBytes, maxDepth);
}

Json parse(const QString& text, std::size_t maxBytes, int maxDepth) {
    return parse(text.toUtf8(), maxBytes, maxDepth);
}

Json tryParse(std::string_view text, std::size_t maxBytes, int maxDepth) noexcept {
    try {
        return parse(text, maxBytes, maxDepth);
    } catch (...) {
        return Json(Json::value_t::discarded);
    }
}

}  // namespace vellumby::json_text
