#include "utils/json_text.h"

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "utils/format_error.h"

namespace vellumby::json_text {
namespace {

struct TooDeep {};

// The value types the library's event parser hands to a reader.
struct JsonEventTypes {
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;
};

// Builds the value of a JSON text as the library's own parser does (member order kept, a
// member named twice holding its last value at its first place), refusing an array or object
// that opens inside `maxDepth` others before anything below it exists. Unlike the library's
// parser it adds a member without comparing its name with every member before it (in a large
// object through an index of the names' hashes), so an object of n members costs n steps
// rather than n * n; and it has no callback, with which the library looks through the whole
// enclosing array or object after every object, so a list of n objects costs n steps too.
class OrderedBuilder : public JsonEventTypes {
public:
    explicit OrderedBuilder(int maxDepth) : maxDepth_(maxDepth) {}

    Json take() { return std::move(root_); }

    bool null() { return place(Json(nullptr)); }
    bool boolean(bool value) { return place(Json(value)); }
    bool number_integer(number_integer_t value) { return place(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return place(Json(value)); }
    bool number_float(number_float_t value, const string_t&) { return place(Json(value)); }
    bool string(string_t& value) { return place(Json(std::move(value))); }
    bool binary(binary_t& value) { return place(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        Frame& frame = frames_.back();
        auto& members =
            static_cast<Json::object_t::Container&>(frame.value->get_ref<Json::object_t&>());
        const std::size_t hash = std::hash<string_t>{}(name);
        if (frame.names) {
            for (auto [at, end] = frame.names->equal_range(hash); at != end; ++at) {
                if (members[at->second].first == name) {
                    frame.member = &members[at->second].second;
                    return true;
                }
            }
        } else {
            for (auto& member : members) {
                if (member.first == name) {
                    frame.member = &member.second;
                    return true;
                }
            }
        }
        members.emplace_back(std::move(name), nullptr);
        if (frame.names) {
            frame.names->emplace(hash, members.size() - 1);
        } else if (members.size() > kIndexedFrom) {
            frame.names = std::make_unique<std::unordered_multimap<std::size_t, std::size_t>>();
            for (std::size_t i = 0; i < members.size(); ++i)
                frame.names->emplace(std::hash<string_t>{}(members[i].first), i);
        }
        frame.member = &members.back().second;
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

private:
    // Objects of more members than this find a name through the index of their names.
    static constexpr std::size_t kIndexedFrom = 16;

    // An open array or object; an object's member whose value comes next.
    struct Frame {
        Json* value = nullptr;
        Json* member = nullptr;
        std::unique_ptr<std::unordered_multimap<std::size_t, std::size_t>> names;
    };

    // Puts `value` where the text has it; its address stays valid while it is open, since
    // nothing is added to the array or object around it meanwhile.
    Json* put(Json value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = frames_.back();
        if (frame.value->is_array()) {
            auto& items = frame.value->get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *frame.member = std::move(value);
        return frame.member;
    }

    bool place(Json value) {
        put(std::move(value));
        return true;
    }

    bool open(Json container) {
        if (frames_.size() >= std::size_t(maxDepth_)) throw TooDeep{};
        Json* placed = put(std::move(container));
        frames_.push_back(Frame{placed, nullptr, nullptr});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    int maxDepth_;
    Json root_;
    std::vector<Frame> frames_;
};

// Hands the parser's events on, refusing an array or object that opens inside `maxDepth`
// others as the builder does.
class EventRelay : public JsonEventTypes {
public:
    EventRelay(Events& events, int maxDepth) : events_(events), maxDepth_(maxDepth) {}

    bool null() { return other(); }
    bool boolean(bool) { return other(); }
    bool number_integer(number_integer_t) { return other(); }
    bool number_unsigned(number_unsigned_t) { return other(); }
    bool number_float(number_float_t, const string_t&) { return other(); }
    bool binary(binary_t&) { return other(); }
    bool string(string_t& value) {
        events_.string(value);
        return true;
    }
    bool start_object(std::size_t) {
        open();
        events_.startObject();
        return true;
    }
    bool start_array(std::size_t) {
        open();
        events_.startArray();
        return true;
    }
    bool end_object() {
        --depth_;
        events_.endObject();
        return true;
    }
    bool end_array() {
        --depth_;
        events_.endArray();
        return true;
    }
    bool key(string_t& name) {
        events_.name(name);
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

private:
    bool other() {
        events_.otherValue();
        return true;
    }
    void open() {
        if (depth_ >= maxDepth_) throw TooDeep{};
        ++depth_;
    }

    Events& events_;
    int maxDepth_;
    int depth_ = 0;
};

void requireJsonFitting(std::string_view text, std::size_t maxBytes) {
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

FormatError tooDeepJson(int maxDepth) {
    return FormatError(QStringLiteral("JSON text nests deeper than %1 levels").arg(maxDepth));
}

FormatError invalidJson(const nlohmann::json::exception& error) {
    return FormatError(QStringLiteral("Invalid JSON: ") + QString::fromUtf8(error.what()));
}

}  // namespace

Json parseFiltered(std::string_view text, std::size_t maxBytes, const ParseFilter& keep,
                   int maxDepth) {
    requireJsonFitting(text, maxBytes);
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
        throw tooDeepJson(maxDepth);
    } catch (const nlohmann::json::exception& error) {
        throw invalidJson(error);
    }
}

Json parse(std::string_view text, std::size_t maxBytes, int maxDepth) {
    requireJsonFitting(text, maxBytes);
    OrderedBuilder builder(maxDepth);
    try {
        Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true,
                        false);
    } catch (const TooDeep&) {
        throw tooDeepJson(maxDepth);
    } catch (const nlohmann::json::exception& error) {
        throw invalidJson(error);
    }
    return builder.take();
}

void walk(std::string_view text, Events& events, std::size_t maxBytes, int maxDepth) {
    requireJsonFitting(text, maxBytes);
    EventRelay relay(events, maxDepth);
    try {
        Json::sax_parse(text.begin(), text.end(), &relay, Json::input_format_t::json, true, false);
    } catch (const TooDeep&) {
        throw tooDeepJson(maxDepth);
    } catch (const nlohmann::json::exception& error) {
        throw invalidJson(error);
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
