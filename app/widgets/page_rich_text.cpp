/*
 * Converts a page between its stored list of operations and a QTextDocument, and changes line and
 * character attributes in place. The stored attributes travel inside the document as JSON text in
 * custom format properties. Fonts, colours and margins are derived from that JSON and never read
 * back, so a change has to go through the attributes. Loading cuts the operations into lines,
 * fills one block for each line and then groups the list lines. Reading walks the blocks and ends
 * each one with a line break that carries the line's attributes.
 */
#include "widgets/page_rich_text.h"

#include <QAtomicInt>
#include <QFont>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <map>
#include <utility>
#include <vector>

#include "ui/app/theme.h"
#include "utils/json_text.h"
#include "utils/utf8_text.h"

namespace vellumby::page_rich_text {

namespace {

// The default JSON dump throws on strings that are not valid UTF-8, so attributes and embeds must
// hold valid UTF-8 before they reach a format.
QString dump(const Json& value) { return QString::fromStdString(value.dump()); }

// Absent properties and values that are not objects both come back as an empty object, so callers
// can look up members without checking first. Formats rely on this: they store nothing when there
// are no attributes.
Json objectFrom(const QVariant& property) {
    if (!property.isValid()) return Json::object();
    Json value = json_text::parse(property.toString());
    return value.is_object() ? value : Json::object();
}

// A member set to null counts as missing. The pointer leads into `object`, so it is valid only
// while that object lives unchanged.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Only a JSON true counts; the number 1 or the string "true" does not.
bool isTrue(const Json& attributes, const char* key) {
    const Json* value = member(attributes, key);
    return value && value->is_boolean() && value->get<bool>();
}

// The styles that relist puts into a QTextList; their indentation comes from the list and not from
// the block.
bool isListStyle(const QString& style) {
    return style == QLatin1String("ul") || style == QLatin1String("ol") ||
           style == QLatin1String("cl");
}

// Characters that QTextCursor turns into block or frame breaks.
bool needsLiteral(QChar c) {
    // The line feed is not tested here because splitLines has already cut the text at every line
    // feed.
    return c == QLatin1Char('\r') || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) ||
           c == QChar(0xFDD1);
}

// The character itself is kept in a property while an object replacement character stands in the
// text, so read can write the original back. The object type is the one embeds use; the two differ
// by which property they carry.
QTextCharFormat literalFormat(QChar c, const Json& inlineAttributes) {
    QTextCharFormat format;
    format.setObjectType(kObjectType);
    format.setProperty(kLiteral, QString(c));
    if (!inlineAttributes.empty()) format.setProperty(kInlineAttributes, dump(inlineAttributes));
    return format;
}

// Builds the whole block format of a line except its list, which relist adds. A heading level wins
// over the block style: a level 2 heading that is also "code" gets heading margins and no
// background.
QTextBlockFormat blockFormat(const Json& attributes) {
    QTextBlockFormat format;
    if (!attributes.empty()) format.setProperty(kLineAttributes, dump(attributes));
    // Line height 1.5 as added distance, so that a line holding an image is not stretched.
    format.setLineHeight(kBodyPixelSize / 2, QTextBlockFormat::LineDistanceHeight);
    const int level = headingLevel(attributes);
    const QString style = blockStyle(attributes);
    if (level > 0) {
        format.setHeadingLevel(level);
        // Level 3 gets 14 above; levels 4 to 6 get 6, the same as a plain paragraph.
        format.setTopMargin(level == 1 ? 20 : level == 2 ? 18 : level == 3 ? 14 : 6);
        format.setBottomMargin(10);
    } else if (isListStyle(style)) {
        format.setTopMargin(2);
        format.setBottomMargin(2);
        if (style == QLatin1String("cl")) {
            format.setMarker(isChecked(attributes) ? QTextBlockFormat::MarkerType::Checked
                                                   : QTextBlockFormat::MarkerType::Unchecked);
        }
    } else if (style == QLatin1String("quote")) {
        format.setLeftMargin(16);
        format.setTopMargin(2);
        format.setBottomMargin(2);
    } else if (style == QLatin1String("code")) {
        format.setBackground(QColor::fromRgb(theme::kOutline));
        // Replaces the distance set above, so code lines stand closer together.
        format.setLineHeight(4, QTextBlockFormat::LineDistanceHeight);
        format.setLeftMargin(8);
        format.setRightMargin(8);
    } else {
        format.setTopMargin(6);
        format.setBottomMargin(10);
    }
    // A list line leaves its block indent unset because relist gives the list itself an indent of
    // the level plus one; setting both would shift the line twice.
    if (!isListStyle(style)) format.setIndent(indentLevel(attributes));
    return format;
}

struct Segment {
    Json value;  // a text without line breaks, or an embed object
    Json attributes;
};

// The attributes belong to the line break that ends the line, not to the text in it.
struct Line {
    std::vector<Segment> segments;
    Json attributes = Json::object();
};

// Text "ab\ncd" followed by a line break with heading 1 gives the line "ab", which takes the first
// operation's attributes, and the line "cd" as a heading. A line is added only when its line break
// is met, so the operations must end with one for their last text to be kept.
std::vector<Line> splitLines(const PageDocument& document) {
    std::vector<Line> lines;
    Line current;
    for (const auto& operation : document.operations()) {
        if (operation.isEmbed()) {
            current.segments.push_back({operation.insert(), operation.attributes()});
            continue;
        }
        const std::string& text = operation.text();
        size_t start = 0;
        while (true) {
            const size_t lineBreak = text.find('\n', start);
            const size_t length =
                lineBreak == std::string::npos ? std::string::npos : lineBreak - start;
            std::string piece = text.substr(start, length);
            // Two line breaks in a row give an empty piece, and so a line without segments that
            // still becomes a block.
            if (!piece.empty()) {
                current.segments.push_back({Json(std::move(piece)), operation.attributes()});
            }
            if (lineBreak == std::string::npos) break;
            current.attributes = operation.attributes();
            lines.push_back(std::move(current));
            // A moved-from line has no dependable content, so a fresh one is needed for the next
            // line to start without segments or attributes.
            current = Line{};
            start = lineBreak + 1;
        }
    }
    return lines;
}

void insertText(QTextCursor& cursor, const QString& text, const Json& inlineAttributes,
                const Json& lineAttributes) {
    const QTextCharFormat format = charFormat(inlineAttributes, lineAttributes);
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!needsLiteral(text.at(i))) continue;
        if (i > start) cursor.insertText(text.mid(start, i - start), format);
        cursor.insertText(QString(QChar::ObjectReplacementCharacter),
                          literalFormat(text.at(i), inlineAttributes));
        start = i + 1;
    }
    if (start < text.size()) cursor.insertText(text.mid(start), format);
}

}  // namespace

// Levels 5 and 6 have the body size and stand out by their weight alone, which charFormat sets.
int headingPixelSize(int level) {
    switch (level) {
        case 1:
            return 32;
        case 2:
            return 24;
        case 3:
            return 20;
        case 4:
            return 18;
        default:
            return kBodyPixelSize;
    }
}

// Keys start at 1 and are shared by all documents in the process, so an embed loaded anew never
// gets the key of an earlier one. The atomic step returns the old value, hence the added 1.
int nextEmbedKey() {
    static QAtomicInt counter;
    return counter.fetchAndAddRelaxed(1) + 1;
}

// Taken from the stored JSON and not from the look: text in a heading is drawn semi-bold without
// having the attribute "b".
Json inlineAttributes(const QTextCharFormat& format) {
    return objectFrom(format.property(kInlineAttributes));
}

Json lineAttributes(const QTextBlock& block) {
    return objectFrom(block.blockFormat().property(kLineAttributes));
}

// Gives 0, meaning no heading, for anything but a whole number from 1 to 6; 7 and "2" both give 0.
int headingLevel(const Json& attributes) {
    const Json* value = member(attributes, "heading");
    if (!value || !value->is_number_integer()) return 0;
    const auto level = value->get<std::int64_t>();
    return level >= 1 && level <= 6 ? int(level) : 0;
}

// Limits the level to 0 to 32, so -3 gives 0 and 40 gives 32. Unsigned values are compared as
// unsigned, because one above the signed range would turn negative when converted and end as 0
// instead of 32.
int indentLevel(const Json& attributes) {
    const Json* value = member(attributes, "indent");
    if (!value || !value->is_number_integer()) return 0;
    if (value->is_number_unsigned())
        return int(std::min<std::uint64_t>(value->get<std::uint64_t>(), 32));
    return int(std::clamp<std::int64_t>(value->get<std::int64_t>(), 0, 32));
}

bool isChecked(const Json& attributes) { return isTrue(attributes, "checked"); }

QString linkAddress(const Json& attributes) {
    const Json* target = member(attributes, "a");
    if (!target || !target->is_string()) return {};
    return textFromUtf8(target->get_ref<const std::string&>());
}

QString blockStyle(const Json& attributes) {
    const Json* value = member(attributes, "block");
    if (!value || !value->is_string()) return {};
    return textFromUtf8(value->get_ref<const std::string&>());
}

// Derives the look of text from its own attributes and those of its line. The order of the steps
// matters, since later ones override earlier ones: "b" replaces a heading's weight, and a link's
// colour replaces the grey of a quote.
QTextCharFormat charFormat(const Json& inline_, const Json& line) {
    QTextCharFormat format;
    if (!inline_.empty()) format.setProperty(kInlineAttributes, dump(inline_));
    const int level = headingLevel(line);
    const QString style = blockStyle(line);
    format.setProperty(QTextFormat::FontPixelSize, level > 0 ? headingPixelSize(level)
                                                   : style == QLatin1String("code")
                                                       ? 14
                                                       : kBodyPixelSize);
    if (level >= 1 && level <= 5) format.setFontWeight(QFont::DemiBold);
    if (level == 6) format.setFontWeight(QFont::Medium);
    if (isTrue(inline_, "b")) format.setFontWeight(QFont::Bold);
    if (isTrue(inline_, "i")) format.setFontItalic(true);
    if (isTrue(inline_, "u")) format.setFontUnderline(true);
    if (isTrue(inline_, "s")) format.setFontStrikeOut(true);
    if (isTrue(inline_, "c") || style == QLatin1String("code")) {
        format.setFontFamilies(QStringList{QStringLiteral("monospace")});
        format.setFontFixedPitch(true);
        // A code line already has a background on its block, so only inline code elsewhere gets
        // one on its characters.
        if (style != QLatin1String("code")) format.setBackground(QColor::fromRgb(theme::kOutline));
    }
    if (style == QLatin1String("quote"))
        format.setForeground(QColor::fromRgb(theme::kSecondaryText));
    // The underline here is only a look; "u" is not added to the stored attributes, so read does
    // not return linked text as underlined.
    if (const QString target = linkAddress(inline_); !target.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(target);
        format.setForeground(QColor::fromRgb(theme::kPrimary));
        format.setFontUnderline(true);
    }
    return format;
}

// The key makes each embed's format distinct, so two equal pictures side by side stay separate
// fragments.
QTextCharFormat embedFormat(const Json& embed, const Json& inline_, int key) {
    QTextCharFormat format;
    format.setObjectType(kObjectType);
    format.setProperty(kEmbed, dump(embed));
    format.setProperty(kEmbedKey, key);
    if (!inline_.empty()) format.setProperty(kInlineAttributes, dump(inline_));
    return format;
}

bool isEmbed(const QTextCharFormat& format) {
    return format.objectType() == kObjectType && format.hasProperty(kEmbed);
}

Json embedOf(const QTextCharFormat& format) {
    if (!isEmbed(format)) return nullptr;
    return json_text::parse(format.property(kEmbed).toString());
}

// Replaces the whole content, and with it the undo history. Every embed gets a new key, so keys
// from before the load no longer match anything in the document.
void load(QTextDocument& target, const PageDocument& source) {
    target.clear();
    QTextCursor cursor(&target);
    cursor.beginEditBlock();
    bool first = true;
    for (const Line& line : splitLines(source)) {
        const QTextBlockFormat format = blockFormat(line.attributes);
        const QTextCharFormat lineFormat = charFormat(Json::object(), line.attributes);
        // A cleared document still has one block. The first line takes it over; inserting a block
        // for it would leave an empty line at the top.
        if (first) {
            cursor.setBlockFormat(format);
            cursor.setBlockCharFormat(lineFormat);
            first = false;
        } else {
            cursor.insertBlock(format, lineFormat);
        }
        for (const Segment& segment : line.segments) {
            if (segment.value.is_object()) {
                cursor.insertText(QString(QChar::ObjectReplacementCharacter),
                                  embedFormat(segment.value, segment.attributes, nextEmbedKey()));
            } else {
                insertText(cursor, textFromUtf8(segment.value.get_ref<const std::string&>()),
                           segment.attributes, line.attributes);
            }
        }
    }
    cursor.endEditBlock();
    // Lists depend on neighbouring lines, so they are formed once all blocks stand in the
    // document.
    relist(target);
}

// `embeds`, when given, supplies the JSON of an embed in place of parsing its property. A document
// has at least one block, so even an empty one yields a single line break.
PageDocument read(const QTextDocument& source, const EmbedReader& embeds) {
    PageOperationListBuilder builder;
    for (QTextBlock block = source.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const Json attributes = inlineAttributes(format);
            if (format.objectType() != kObjectType) {
                builder.insert(fragment.text(), attributes);
                continue;
            }
            const qsizetype count = fragment.text().size();
            if (format.hasProperty(kLiteral)) {
                // Equal literals side by side share one format and arrive as one fragment: two
                // carriage returns in a row have a count of 2 and must be written twice.
                builder.insert(format.property(kLiteral).toString().repeated(count), attributes);
                continue;
            }
            const Json embed = embeds ? embeds(format) : embedOf(format);
            for (qsizetype i = 0; i < count; ++i) builder.insert(PageOperation(embed, attributes));
        }
        builder.insert(QStringLiteral("\n"), lineAttributes(block));
    }
    return PageDocument::fromOperations(builder.take());
}

// Gives every line from `first` to `last`, both included, exactly these attributes; whatever is
// missing from them is lost, so callers pass the full set. The cursor serves only for its document
// and for the edit block.
void setLineAttributes(QTextCursor& cursor, const QTextBlock& first, const QTextBlock& last,
                       const Json& attributes) {
    QTextDocument* document = cursor.document();
    cursor.beginEditBlock();
    const int end = last.blockNumber();
    for (QTextBlock block = first; block.isValid() && block.blockNumber() <= end;
         block = block.next()) {
        QTextCursor at(block);
        at.setBlockFormat(blockFormat(attributes));
        at.setBlockCharFormat(charFormat(Json::object(), attributes));
        // The look of the line's text follows its new line attributes.
        std::vector<std::pair<std::pair<int, int>, QTextCharFormat>> pieces;
        // The pieces are gathered before any is changed, because setting formats can split or join
        // the fragments being walked.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // Embeds and literals keep their own format; one from charFormat would lack the
            // properties that say what they are.
            if (format.objectType() == kObjectType) continue;
            pieces.push_back({{fragment.position(), fragment.position() + fragment.length()},
                              charFormat(inlineAttributes(format), attributes)});
        }
        for (const auto& [range, format] : pieces) {
            QTextCursor piece(document);
            piece.setPosition(range.first);
            piece.setPosition(range.second, QTextCursor::KeepAnchor);
            piece.setCharFormat(format);
        }
    }
    // The new block formats name no list, so list lines have left theirs by now. Regrouping inside
    // the edit block keeps the whole change a single undo step.
    relist(*document);
    cursor.endEditBlock();
}

// Sets one attribute on the selected text, or removes it when `value` is null, and leaves the
// other attributes alone. Without a selection nothing happens.
void setInlineAttribute(QTextCursor& cursor, const std::string& key, const Json& value) {
    if (!cursor.hasSelection()) return;
    QTextDocument* document = cursor.document();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    std::vector<std::pair<std::pair<int, int>, QTextCharFormat>> pieces;
    for (QTextBlock block = document->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        const Json line = lineAttributes(block);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Cuts the fragment to the selection: with 3 to 8 selected, fragments 0 to 5 and 5 to
            // 10 give the pieces 3 to 5 and 5 to 8.
            const int from = std::max(start, fragment.position());
            const int to = std::min(end, fragment.position() + fragment.length());
            if (from >= to) continue;
            QTextCharFormat format = fragment.charFormat();
            Json attributes = inlineAttributes(format);
            if (value.is_null()) {
                attributes.erase(key);
            } else {
                attributes[key] = value;
            }
            // An object's format is edited and not rebuilt, so that its type, embed data and key
            // survive.
            if (format.objectType() == kObjectType) {
                if (attributes.empty()) {
                    format.clearProperty(kInlineAttributes);
                } else {
                    format.setProperty(kInlineAttributes, dump(attributes));
                }
            } else {
                format = charFormat(attributes, line);
            }
            pieces.push_back({{from, to}, format});
        }
    }
    cursor.beginEditBlock();
    for (const auto& [range, format] : pieces) {
        QTextCursor piece(document);
        piece.setPosition(range.first);
        piece.setPosition(range.second, QTextCursor::KeepAnchor);
        piece.setCharFormat(format);
    }
    cursor.endEditBlock();
}

// Makes the lists match the line attributes, and must run after any change to them. `open` holds,
// by indent, the lists that a following line may still join.
void relist(QTextDocument& document) {
    struct Open {
        QTextList* list;
        QString style;
    };
    std::map<int, Open> open;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const Json attributes = lineAttributes(block);
        const QString style = blockStyle(attributes);
        QTextList* current = block.textList();
        if (!isListStyle(style)) {
            // Any line outside a list closes all lists, so numbering starts again after it.
            open.clear();
            // Setting a format that names no list takes the block out of the list it was in.
            if (current) QTextCursor(block).setBlockFormat(blockFormat(attributes));
            continue;
        }
        const int indent = indentLevel(attributes);
        // Returning to a shallower level closes the deeper lists but keeps the one at this indent.
        // With "ol" lines at indents 0, 1, 0, 1, the third line is number 2 of the outer list and
        // the fourth starts a new inner list at 1.
        open.erase(open.upper_bound(indent), open.end());
        QTextListFormat listFormat;
        listFormat.setStyle(style == QLatin1String("ol") ? QTextListFormat::ListDecimal
                            : indent % 3 == 1            ? QTextListFormat::ListCircle
                            : indent % 3 == 2            ? QTextListFormat::ListSquare
                                                         : QTextListFormat::ListDisc);
        listFormat.setIndent(indent + 1);
        QTextList* target = nullptr;
        // The style name is compared because "ul" and "cl" have the same list format and would
        // otherwise run together.
        if (const auto it = open.find(indent); it != open.end() && it->second.style == style) {
            // A block keeps its present list only as that list's first item. As a later item it
            // would continue the count from before the interruption that closed the list.
            target = it->second.list;
        } else if (current && current->itemNumber(block) == 0 &&
                   current->format().style() == listFormat.style() &&
                   current->format().indent() == listFormat.indent()) {
            target = current;
        }
        if (!target) target = QTextCursor(block).createList(listFormat);
        // The block's format names its list; setting it moves the block between lists.
        QTextBlockFormat format = blockFormat(attributes);
        format.setObjectIndex(target->objectIndex());
        // Unchanged blocks are left alone, so running this again over lists already in order makes
        // no edits.
        if (block.blockFormat() != format) QTextCursor(block).setBlockFormat(format);
        open[indent] = {target, style};
    }
}

}  // namespace vellumby::page_rich_text
