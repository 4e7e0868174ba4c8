/*
 * Checks page operations, brings them into normal form and turns them back into JSON. On the way
 * in, fromJson tests the shape and depth of each element, the PageOperation constructor tests its
 * insert and attributes, and PageOperationListBuilder drops empty texts and merges neighbours.
 * fromOperations passes the list through a second builder and tests its end, so a list from either
 * entry point is normalized before it reaches the private constructor. Refused operations surface
 * as FormatError, embed data that is not an object as ArgumentError.
 */
#include "domain/documents/page_document.h"

#include <utility>

#include "utils/errors.h"
#include "utils/format_error.h"

namespace vellumby {

namespace {

using Json = nlohmann::ordered_json;

// Signed and unsigned count as one kind, since the JSON reader stores 5 as unsigned while code may
// build it as signed.
bool isNumberKind(const Json& value) {
    return value.is_number_integer() || value.is_number_unsigned();
}

// Equality of JSON values in which the order of object members does not matter and an
// integer never equals a real.
bool sameValue(const Json& a, const Json& b) {
    // An ordered_json compares objects member by member in order, so == would tell {"a":1,"b":2}
    // from {"b":2,"a":1}. With equal sizes, finding each key of a in b is enough.
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.cbegin(); it != a.cend(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.cend() || !sameValue(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!sameValue(a[i], b[i])) return false;
        }
        return true;
    }
    // The library's == converts numbers, so 1 == 1.0 would hold; here both sides must be real
    // first.
    if (a.is_number_float() || b.is_number_float()) {
        return a.is_number_float() && b.is_number_float() && a == b;
    }
    if (isNumberKind(a) && isNumberKind(b)) return a == b;
    return a.type() == b.type() && a == b;
}

// Refuses containers nested deeper than the limit, without recursing.
void checkDepth(const Json& value, int limit) {
    // The operation object is depth 1, so its attributes object is depth 2 and a list inside an
    // attribute depth 3. Plain values never count.
    std::vector<std::pair<const Json*, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        // Copies the pair; a reference into the vector would dangle after pop_back.
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) continue;
        if (depth > limit) throw FormatError(QStringLiteral("Page operation is nested too deeply"));
        for (const auto& child : *current) pending.emplace_back(&child, depth + 1);
    }
}

// UTF-8 of a text; an unpaired surrogate, which UTF-8 cannot hold, becomes U+FFFD.
std::string utf8Of(const QString& text) {
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // D83D DE00 is copied whole and the index skips the low half, while D83D followed by "a"
        // gives U+FFFD and then "a".
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            clean += c;
            clean += text.at(++i);
        } else if (c.isSurrogate()) {
            clean += QChar::ReplacementCharacter;
        } else {
            clean += c;
        }
    }
    return clean.toStdString();
}

}  // namespace

PageOperation::PageOperation(Json insert, Json attributes)
    : insert_(std::move(insert)), attributes_(std::move(attributes)) {
    // The checks read the members because the parameters have already been moved from.
    if (!attributes_.is_object()) {
        throw FormatError(QStringLiteral("Page operation attributes must be an object"));
    }
    if (insert_.is_object()) {
        const auto type = insert_.find("_type");
        const auto isInline = insert_.find("_inline");
        if (type == insert_.end() || !type->is_string() || isInline == insert_.end() ||
            !isInline->is_boolean()) {
            throw FormatError(
                QStringLiteral("Page embed must have a text _type and a boolean _inline"));
        }
    } else if (!insert_.is_string()) {
        throw FormatError(QStringLiteral("Page operation must insert a text or an embed"));
    }
}

PageOperation::Json PageOperation::toJson() const {
    // Members are written in insertion order, so "insert" comes first.
    Json json = Json::object();
    json["insert"] = insert_;
    if (hasAttributes()) json["attributes"] = attributes_;
    return json;
}

void PageOperationListBuilder::insert(const QString& text, Json attributes) {
    insert(PageOperation(Json(utf8Of(text)), std::move(attributes)));
}

void PageOperationListBuilder::insert(PageOperation operation) {
    // Dropping an empty text before looking at the last operation lets its neighbours meet: "a",
    // "" and "b" become "ab" when "a" and "b" have equal attributes.
    if (operation.isText() && operation.text().empty()) return;
    if (!operations_.empty()) {
        PageOperation& last = operations_.back();
        // Embeds never merge, even equal ones, because each stands for one character.
        if (last.isText() && operation.isText() &&
            sameValue(last.attributes_, operation.attributes_)) {
            last.insert_.get_ref<std::string&>() += operation.text();
            return;
        }
    }
    operations_.push_back(std::move(operation));
}

PageDocument::PageDocument() { operations_.emplace_back(Json("\n")); }

PageDocument::PageDocument(std::vector<PageOperation> operations)
    : operations_(std::move(operations)) {}

PageDocument PageDocument::fromJson(const Json& operations) {
    if (!operations.is_array()) throw FormatError(QStringLiteral("Page operations must be a list"));
    PageOperationListBuilder builder;
    for (const auto& element : operations) {
        if (!element.is_object() || !element.contains("insert") || element.contains("retain") ||
            element.contains("delete")) {
            throw FormatError(QStringLiteral("Page documents hold insert operations only"));
        }
        // Must come before the builder: sameValue recurses once per level, and this limit bounds
        // that recursion.
        checkDepth(element, kMaxOperationDepth);
        const auto attributes = element.find("attributes");
        // Missing attributes become an empty object, but an explicit null goes to the constructor
        // and is refused.
        builder.insert(PageOperation(element["insert"],
                                     attributes == element.end() ? Json::object() : *attributes));
    }
    return fromOperations(builder.take());
}

PageDocument PageDocument::fromOperations(std::vector<PageOperation> operations) {
    PageOperationListBuilder builder;
    for (auto& operation : operations) builder.insert(std::move(operation));
    auto normal = builder.take();
    // The order of the tests matters: back() needs a filled list, text() a text insert, and the
    // last back() a non-empty text, which the builder ensures.
    if (normal.empty() || !normal.back().isText() || normal.back().text().back() != '\n') {
        throw FormatError(QStringLiteral("Page document must end with a newline"));
    }
    return PageDocument(std::move(normal));
}

PageDocument::Json PageDocument::embed(const QString& type, bool isInline, Json data) {
    if (!data.is_object())
        throw ArgumentError(QStringLiteral("data"), QStringLiteral("must be an object"));
    // Assigning to an existing key would keep its old place, so both are erased first to end up
    // last and in this order.
    data.erase("_type");
    data.erase("_inline");
    data["_type"] = type.toStdString();
    data["_inline"] = isInline;
    return data;
}

PageDocument::Json PageDocument::toJson() const {
    Json list = Json::array();
    for (const auto& operation : operations_) list.push_back(operation.toJson());
    return list;
}

}  // namespace vellumby
