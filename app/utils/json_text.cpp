#include "utils/json_text.h"

#include "utils/format_error.h"

namespace vellumby::json_text {
namespace {

struct TooDeep {};

}  // namespace

Json parseFiltered(std::string_view text, std::size_t maxBytes, const ParseFilter& keep,
                   int maxDepth) {
    if (maxBytes != kNoSizeLimit && text.size() > maxBytes) {
        throw FormatError(QStringLiteral("JSON text of %1 bytes exceeds the limit of %2 bytes")
                              .arg(text.size())
                              .arg(maxBytes));
    }
    // A NUL byte is never part of a JSON text; the parser would take it for the end of the
    // input and accept the value before it.
    if (text.find('\0') != std::string_view::npos)
        throw FormatError(QStringLiteral("JSON text contains a NUL byte"));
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
        throw FormatError(QStringLiteral("JSON text nests deeper than %1 levels").arg(maxDepth));
    } catch (const nlohmann::json::exception& error) {
        throw FormatError(QStringLiteral("Invalid JSON: ") + QString::fromUtf8(error.what()));
    }
}

Json parse(std::string_view text, std::size_t maxBytes, int maxDepth) {
    return parseFiltered(text, maxBytes, nullptr, maxDepth);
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
