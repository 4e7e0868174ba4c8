#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vellumby {

// One insert of a page document: a text, or an embed (one character of the document,
// kept as its JSON object), with its attributes (an object, empty when it has none).
class PageOperation {
public:
    using Json = nlohmann::ordered_json;

    // Fails with FormatError for an insert that is neither a text nor an embed with a
    // text "_type" and a boolean "_inline", or attributes that are not an object.
    explicit PageOperation(Json insert, Json attributes = Json::object());

    const Json& insert() const { return insert_; }
    const Json& attributes() const { return attributes_; }
    bool isText() const { return insert_.is_string(); }
    bool isEmbed() const { return insert_.is_object(); }
    // The inserted text (UTF-8); only for a text insert.
    const std::string& text() const { return insert_.get_ref<const std::string&>(); }
    bool hasAttributes() const { return !attributes_.empty(); }

    // {"insert": ..., "attributes": ...}, the attributes only when there are some.
    Json toJson() const;

private:
    friend class PageOperationListBuilder;
    Json insert_;
    Json attributes_;
};

// Appends inserts in the document's normal form: adjacent text inserts with equal
// attributes become one, empty texts are dropped.
class PageOperationListBuilder {
public:
    using Json = nlohmann::ordered_json;

    void insert(const QString& text, Json attributes = Json::object());
    void insert(PageOperation operation);
    std::vector<PageOperation> take() { return std::move(operations_); }

private:
    std::vector<PageOperation> operations_;
};

// A page's rich-text document: lines of texts and embeds with attributes, held as its
// insert-only operation list in normal form. Every document ends with "\n".
class PageDocument {
public:
    using Json = nlohmann::ordered_json;

    // The deepest nesting accepted inside one operation (its insert and attribute values).
    static constexpr int kMaxOperationDepth = 64;

    // An empty document: one empty line.
    PageDocument();

    // A document from the JSON form of an operation list (an array of operations).
    // Fails with FormatError for an operation that is not an insert object, an insert or
    // attributes it does not accept, values nested deeper than kMaxOperationDepth, or a
    // list that does not end with "\n".
    static PageDocument fromJson(const Json& operations);
    // A document from an operation list made in memory (see PageOperationListBuilder).
    static PageDocument fromOperations(std::vector<PageOperation> operations);

    // An embed object as the editor makes it: its data members, then "_type" and "_inline".
    static Json embed(const QString& type, bool isInline, Json data = Json::object());

    const std::vector<PageOperation>& operations() const { return operations_; }
    // The JSON form of the operation list.
    Json toJson() const;

    // Ends the document's life: it no longer takes part in editing.
    void close() { closed_ = true; }
    bool isClosed() const { return closed_; }

private:
    explicit PageDocument(std::vector<PageOperation> operations);

    std::vector<PageOperation> operations_;
    bool closed_ = false;
};

}  // namespace vellumby
