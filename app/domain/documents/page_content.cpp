/*
 * Converts between the stored page text, a JSON object around a list of insert operations, and a
 * PageDocument, and renders that text as plain text or Markdown. Both renderers read through
 * `decode`, which refuses a page whose last insert does not end with a line break. For Markdown,
 * the operations are first regrouped into lines, because a line's block format sits on the
 * operation that carries its line break. Documents made for a single call are closed when it ends,
 * while `decode` leaves closing to its caller.
 */
#include "domain/documents/page_content.h"

#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "utils/format_error.h"
#include "utils/json_text.h"
#include "utils/type_error.h"
#include "utils/utf8_text.h"

namespace vellumby {

namespace {

using Json = nlohmann::ordered_json;

const char kFormat[] = "vellumby-page";

// Closes a document when the operation that made it ends, also by an exception.
class ClosingDocument {
public:
    explicit ClosingDocument(PageDocument document) : document_(std::move(document)) {}
    ~ClosingDocument() { document_.close(); }
    ClosingDocument(const ClosingDocument&) = delete;
    ClosingDocument& operator=(const ClosingDocument&) = delete;
    const PageDocument& operator*() const { return document_; }
    const PageDocument* operator->() const { return &document_; }

private:
    PageDocument document_;
};

// A member that is present and not null.
const Json* member(const Json& object, const char* key) {
    // On a value that is not an object, find() gives end(), so the answer is the same as for a
    // missing key.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

bool isTrue(const Json& attributes, const char* key) {
    const Json* value = member(attributes, key);
    // Just the JSON boolean true counts; the number 1 or the text "true" does not.
    return value && value->is_boolean() && value->get<bool>();
}

bool hasText(const Json& attributes, const char* key, const char* text) {
    const Json* value = member(attributes, key);
    return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

QString textForm(const Json& value) {
    if (value.is_string()) return textFromUtf8(value.get_ref<const std::string&>());
    return QString::fromStdString(value.dump());
}

// An integer attribute limited to [0, maximum]; negative values count as 0.
int boundedLevel(const Json& value, int maximum) {
    // Unsigned values are compared as such: 18446744073709551615 read as a signed number would
    // turn into -1 and be limited to 0 instead of the maximum. The callers check beforehand that
    // the value is an integer.
    if (value.is_number_unsigned())
        return static_cast<int>(std::min<std::uint64_t>(value.get<std::uint64_t>(), maximum));
    const std::int64_t level = value.get<std::int64_t>();
    return static_cast<int>(std::clamp<std::int64_t>(level, 0, maximum));
}

// A stretch of one line with a single set of attributes. The pointer refers to data reached
// through the document, so the document must outlive the segments.
struct Segment {
    Json value;  // a text piece without line breaks, or an embed object
    const Json* attributes;
};

// The attributes stay null until the line break is found. Just finished lines leave `splitLines`,
// so its callers may dereference the pointer.
struct Line {
    std::vector<Segment> segments;
    const Json* attributes = nullptr;
};

// Cuts the operations at their line breaks. An operation "a\nb" with attributes A followed by "\n"
// with attributes B gives the line "a" formatted by A and the line "b" formatted by B. Text after
// the last line break would be dropped, which is why the input must end with one.
std::vector<Line> splitLines(const PageDocument& document) {
    std::vector<Line> lines;
    Line current;
    for (const auto& operation : document.operations()) {
        const Json* attributes = &operation.attributes();
        if (operation.isEmbed()) {
            current.segments.push_back({operation.insert(), attributes});
            continue;
        }
        const std::string& text = operation.text();
        size_t start = 0;
        while (true) {
            const size_t lineBreak = text.find('\n', start);
            const size_t length =
                lineBreak == std::string::npos ? std::string::npos : lineBreak - start;
            std::string piece = text.substr(start, length);
            // Empty pieces are left out, so a blank line has no segments but still gets its
            // attributes below.
            if (!piece.empty()) current.segments.push_back({Json(std::move(piece)), attributes});
            if (lineBreak == std::string::npos) break;
            current.attributes = attributes;
            lines.push_back(std::move(current));
            current = Line{};
            start = lineBreak + 1;
        }
    }
    return lines;
}

bool isCodeLine(const Line& line) { return hasText(*line.attributes, "block", "code"); }

// Gives a backtick count that no run in the text can match: one more than the longest run, but at
// least the minimum. The text "a``b" gives 3 with a minimum of 1, and also 3 with a minimum of 3,
// because its run of 2 is already shorter.
int fenceLength(const QString& text, int minimum = 1) {
    int value = minimum;
    int run = 0;
    const auto closeRun = [&] {
        if (run > 0 && run >= value) value = run + 1;
        run = 0;
    };
    for (const QChar c : text) {
        if (c == QLatin1Char('`')) {
            ++run;
        } else {
            closeRun();
        }
    }
    // Counts a run that reaches the end of the text, which the loop has not closed.
    closeRun();
    return value;
}

QString escapeMarkdown(const QString& text) {
    static const QString special = QStringLiteral("\\`*_{}[]()#+.!<>|~-");
    QString escaped;
    escaped.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (special.contains(c)) escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

// Encodes the characters that would end or break a target written between angle brackets. A
// percent sign is left alone, so a "%20" already in the address is not encoded twice.
QString markdownDestination(const QString& text) {
    QString destination = text;
    destination.replace(QLatin1Char('<'), QStringLiteral("%3C"));
    destination.replace(QLatin1Char('>'), QStringLiteral("%3E"));
    destination.replace(QLatin1Char(' '), QStringLiteral("%20"));
    destination.replace(QLatin1Char('\n'), QStringLiteral("%0A"));
    return destination;
}

QString inlineMarkdown(const Json& segment, const Json& attributes,
                       const PageContent::ImageSourceResolver& resolveImageSource) {
    if (segment.is_object()) {
        if (hasText(segment, "_type", "hr")) return QStringLiteral("---");
        QString source;
        if (const Json* value = member(segment, "source")) {
            if (!value->is_string()) throw TypeError(QStringLiteral("Image source must be a text"));
            source = textFromUtf8(value->get_ref<const std::string&>());
        }
        QString alt = QStringLiteral("image");
        if (const Json* value = member(segment, "alt")) {
            if (!value->is_string()) throw TypeError(QStringLiteral("Image alt must be a text"));
            alt = textFromUtf8(value->get_ref<const std::string&>());
        }
        // The resolver sees the source as stored, or an empty text when there is none; encoding
        // comes afterwards, on its result.
        const QString destination = resolveImageSource ? resolveImageSource(source) : source;
        return QStringLiteral("![") + escapeMarkdown(alt) + QStringLiteral("](<") +
               markdownDestination(destination) + QStringLiteral(">)");
    }

    const QString text = textFromUtf8(segment.get_ref<const std::string&>());
    if (isTrue(attributes, "c")) {
        // Code text is not escaped and its other marks are ignored. The text "a`b" becomes "`` a`b
        // ``"; the inner spaces keep a backtick at either end of the text from joining the fence.
        const QString fence(fenceLength(text), QLatin1Char('`'));
        return fence + QLatin1Char(' ') + text + QLatin1Char(' ') + fence;
    }
    // Surrounding white space is kept outside the marks, since Markdown does not read "** hi **"
    // as bold: a bold " hi " becomes " **hi** ". Text that is all white space is returned without
    // marks.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start).isSpace()) ++start;
    while (end > start && text.at(end - 1).isSpace()) --end;
    if (start == end) return text;

    QString core = escapeMarkdown(text.mid(start, end - start));
    // Each mark wraps the result so far, so the link ends up outermost; bold and italic "x" gives
    // "***x***".
    if (isTrue(attributes, "b")) core = QStringLiteral("**") + core + QStringLiteral("**");
    if (isTrue(attributes, "i")) core = QLatin1Char('*') + core + QLatin1Char('*');
    if (isTrue(attributes, "s")) core = QStringLiteral("~~") + core + QStringLiteral("~~");
    if (isTrue(attributes, "u")) core = QStringLiteral("<u>") + core + QStringLiteral("</u>");
    if (const Json* target = member(attributes, "a"); target && target->is_string()) {
        core = QLatin1Char('[') + core + QStringLiteral("](<") +
               markdownDestination(textFromUtf8(target->get_ref<const std::string&>())) +
               QStringLiteral(">)");
    }
    return text.left(start) + core + text.mid(end);
}

}  // namespace

namespace PageContent {

PageDocument decode(const QString& content) {
    // Empty content gives a default document instead of a FormatError.
    if (content.isEmpty()) return PageDocument();
    // Any failure to read the text (not JSON, a number out of range, nesting too deep to
    // copy safely) is one FormatError.
    const Json root = json_text::parse(content);
    const Json* format = root.is_object() ? member(root, "format") : nullptr;
    const Json* version = root.is_object() ? member(root, "version") : nullptr;
    const Json* ops = root.is_object() ? member(root, "ops") : nullptr;
    // The null checks come first because the comparisons dereference the pointers. Numbers are
    // compared by value, so a version of 1.0 passes as well as 1.
    if (!format || *format != kFormat || !version || !version->is_number() || *version != 1 ||
        !ops || !ops->is_array()) {
        throw FormatError(QStringLiteral("Unsupported page document"));
    }
    // The empty list is tested separately because all_of is true for it, and the access to the
    // last operation below needs one to exist.
    const bool snapshot =
        !ops->empty() && std::all_of(ops->begin(), ops->end(), [](const Json& op) {
            return op.is_object() && op.contains("insert") && !op.contains("delete") &&
                   !op.contains("retain");
        });
    if (!snapshot) throw FormatError(QStringLiteral("Expected a page snapshot"));
    const Json& lastInsert = ops->back()["insert"];
    // A page that ends in an embed is refused too, since its last insert is not a string.
    if (!lastInsert.is_string() || lastInsert.get_ref<const std::string&>().empty() ||
        lastInsert.get_ref<const std::string&>().back() != '\n') {
        throw FormatError(QStringLiteral("Page snapshot must end with a newline"));
    }
    return PageDocument::fromJson(*ops);
}

QString encode(const PageDocument& document) {
    Json root = Json::object();
    root["format"] = kFormat;
    root["version"] = 1;
    root["ops"] = document.toJson();
    return QString::fromStdString(root.dump());
}

QString fromText(const QString& text) {
    PageOperationListBuilder builder;
    // The added line break makes the result acceptable to `decode`, even for an empty text.
    // `plainText` takes exactly one off again, so a text that itself ends with a line break keeps
    // it.
    builder.insert(text + QLatin1Char('\n'));
    ClosingDocument document(PageDocument::fromOperations(builder.take()));
    return encode(*document);
}

QString plainText(const QString& content) {
    ClosingDocument document(decode(content));
    QString text;
    for (const auto& operation : document->operations()) {
        if (operation.isText()) {
            text += textFromUtf8(operation.text());
        } else if (const Json* alt = member(operation.insert(), "alt")) {
            text += textForm(*alt);
        } else if (const Json* embedText = member(operation.insert(), "text")) {
            text += textForm(*embedText);
        }
    }
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text;
}

QString markdown(const QString& content, const ImageSourceResolver& resolveImageSource) {
    ClosingDocument document(decode(content));
    // The lines point into the document, so the wrapper above must stay in scope while they are
    // used.
    const std::vector<Line> lines = splitLines(*document);
    QString out;
    for (size_t index = 0; index < lines.size();) {
        if (isCodeLine(lines[index])) {
            QStringList codeLines;
            // Neighbouring code lines share one fence, and the index stops at the first line that
            // is not code. Embeds within code lines are left out.
            for (; index < lines.size() && isCodeLine(lines[index]); ++index) {
                QString code;
                for (const auto& segment : lines[index].segments) {
                    if (segment.value.is_string())
                        code += textFromUtf8(segment.value.get<std::string>());
                }
                codeLines.append(code);
            }
            const QString code = codeLines.join(QLatin1Char('\n'));
            // Code that contains a run of three backticks gets a fence of four.
            const QString fence(fenceLength(code, 3), QLatin1Char('`'));
            out += fence + QLatin1Char('\n') + code + QLatin1Char('\n') + fence +
                   QStringLiteral("\n\n");
            continue;
        }

        const Line& line = lines[index++];
        const Json& attributes = *line.attributes;
        QString text;
        for (const auto& segment : line.segments) {
            text += inlineMarkdown(segment.value, *segment.attributes, resolveImageSource);
        }

        int indent = 0;
        // This check applies to every line outside code blocks, even though the indent is used
        // just for the three list kinds. An unsuitable heading value, by contrast, is ignored.
        if (const Json* value = member(attributes, "indent")) {
            if (!value->is_number_integer())
                throw TypeError(QStringLiteral("Line indent must be an integer"));
            indent = boundedLevel(*value, kMaxMarkdownIndent);
        }
        const QString pad = QStringLiteral("  ").repeated(indent);
        // List items and quotes end with a single line break, so that neighbours stay in one
        // block; other lines get a blank line after them and become separate paragraphs.
        const bool listLike =
            hasText(attributes, "block", "ul") || hasText(attributes, "block", "ol") ||
            hasText(attributes, "block", "cl") || hasText(attributes, "block", "quote");
        QString prefix;
        if (hasText(attributes, "block", "ul")) {
            prefix = pad + QStringLiteral("- ");
        } else if (hasText(attributes, "block", "ol")) {
            // Every item is written as 1, because Markdown numbers a list upwards from its first
            // item.
            prefix = pad + QStringLiteral("1. ");
        } else if (hasText(attributes, "block", "cl")) {
            prefix = pad + (isTrue(attributes, "checked") ? QStringLiteral("- [x] ")
                                                          : QStringLiteral("- [ ] "));
        } else if (hasText(attributes, "block", "quote")) {
            prefix = QStringLiteral("> ");
        } else if (const Json* heading = member(attributes, "heading");
                   heading && heading->is_number_integer()) {
            prefix = QString(boundedLevel(*heading, kMaxMarkdownHeading), QLatin1Char('#')) +
                     QLatin1Char(' ');
        }
        out += prefix + text + QLatin1Char('\n');
        if (!listLike) out += QLatin1Char('\n');
    }
    return out;
}

}  // namespace PageContent
}  // namespace vellumby
