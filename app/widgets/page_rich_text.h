#pragma once

#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextFormat>
#include <functional>
#include <nlohmann/json.hpp>

#include "domain/documents/page_document.h"

class QTextCursor;
class QTextDocument;

namespace vellumby {

// The page document inside a QTextDocument. Every piece keeps its stored attributes
// verbatim: a text fragment its inline attributes, a block the attributes of the line break
// that ends it, and an embed (one object character) its JSON object. What the editor shows
// (fonts, lists, margins, links) is derived from them, so reading the QTextDocument back
// gives the same operations, attributes the editor does not know included.
namespace page_rich_text {

using Json = nlohmann::ordered_json;

// Properties of the formats (JSON texts of objects; absent means empty).
inline constexpr int kInlineAttributes = QTextFormat::UserProperty + 1;
inline constexpr int kLineAttributes = QTextFormat::UserProperty + 2;
// An embed's JSON object, and a number that tells its view apart from other embeds' views.
inline constexpr int kEmbed = QTextFormat::UserProperty + 3;
inline constexpr int kEmbedKey = QTextFormat::UserProperty + 4;
// A character that QTextDocument cannot hold as text (a carriage return, a paragraph or
// frame separator), kept as an invisible object.
inline constexpr int kLiteral = QTextFormat::UserProperty + 5;
// The object type of embeds and literal characters.
inline constexpr int kObjectType = QTextFormat::UserObject + 1;

// The body text's pixel size and the heading sizes by level (1 to 6).
inline constexpr int kBodyPixelSize = 16;
int headingPixelSize(int level);

// Replaces the content of `target` with `source`.
void load(QTextDocument& target, const PageDocument& source);
// The embed's JSON object by the format of its character (a reader that knows the embeds
// spares reading their JSON again).
using EmbedReader = std::function<Json(const QTextCharFormat& format)>;
// The page document that `source` holds, in normal form; embeds through `embeds` when given.
PageDocument read(const QTextDocument& source, const EmbedReader& embeds = {});

Json inlineAttributes(const QTextCharFormat& format);
Json lineAttributes(const QTextBlock& block);
// The line's heading level (0 for none) and "block" value (empty for none).
int headingLevel(const Json& lineAttributes);
QString blockStyle(const Json& lineAttributes);
// The line's list level, 0 to 32, and whether its check box is ticked. A page may come from
// another member's program: a value of another kind (a level or a tick given as text) counts
// as absent, as the line shows it.
int indentLevel(const Json& lineAttributes);
bool isChecked(const Json& lineAttributes);
// The address that the text's link leads to; empty for text that is no link, or whose "a" is
// not a text.
QString linkAddress(const Json& inlineAttributes);

// The format of text with these inline attributes on a line with these line attributes.
QTextCharFormat charFormat(const Json& inlineAttributes, const Json& lineAttributes);
// The format of an embed object character.
QTextCharFormat embedFormat(const Json& embed, const Json& inlineAttributes, int key);
bool isEmbed(const QTextCharFormat& format);
// The embed's JSON object, or null when `format` is not an embed.
Json embedOf(const QTextCharFormat& format);

// Gives the blocks from `first` to `last` (inclusive) these line attributes, re-deriving
// their look and the look of their text, then brings the lists in line.
void setLineAttributes(QTextCursor& cursor, const QTextBlock& first, const QTextBlock& last,
                       const Json& attributes);
// Sets (or, for a null value, removes) one inline attribute over the cursor's selection,
// keeping every other attribute of each fragment.
void setInlineAttribute(QTextCursor& cursor, const std::string& key, const Json& value);
// Groups list lines into QTextLists: consecutive lines of the same kind and level share a
// list (numbering continues across deeper lines), any other line ends the lists.
void relist(QTextDocument& document);

// A new key for an embed's view.
int nextEmbedKey();

}  // namespace page_rich_text

}  // namespace vellumby
