#pragma once

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

#include "domain/documents/page_document.h"

namespace vellumby {

// The codec of page content, the stored text of a page's body: the empty text (an
// empty page) or {"format":"vellumby-page","version":1,"ops":[...]} with the page
// document's insert operations. Every call stands alone.
namespace PageContent {

using Json = nlohmann::ordered_json;
// Maps an image's source ("attachment:" and the id, or any other text) to the link
// destination written into Markdown.
using ImageSourceResolver = std::function<QString(const QString&)>;

// Fails with FormatError: the JSON reader's message for text that is not JSON (or that
// nests deeper than json_text::kMaxJsonDepth, or holds a number out of range), then
// "Unsupported page document", "Expected a page snapshot" or "Page snapshot must end
// with a newline", or the document's own refusal of an operation.
// The caller owns the document and closes it when done.
PageDocument decode(const QString& content);
QString encode(const PageDocument& document);
// Page content holding the text literally, as one unformatted insert followed by "\n".
QString fromText(const QString& text);
// The text of every line, formatting dropped, without the final line break.
QString plainText(const QString& content);
// The page as Markdown. Fails like decode, and with TypeError for an "indent" that is
// not an integer or an image "source" or "alt" that is not a text.
QString markdown(const QString& content, const ImageSourceResolver& resolveImageSource);

// Markdown repeats heading marks and list pads by level; levels above these
// (which the editor never makes) are written at these levels.
inline constexpr int kMaxMarkdownHeading = 6;
inline constexpr int kMaxMarkdownIndent = 32;

}  // namespace PageContent

}  // namespace vellumby
