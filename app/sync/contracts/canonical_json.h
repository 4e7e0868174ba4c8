#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <string>

namespace vellumby {

// The one canonical text of a JSON value, byte-identical on every device: no white
// space, object members sorted by the UTF-16 code units of their keys, integers in
// decimal, texts with only the escapes \" \\ \b \t \n \f \r, \u00xx for the other
// characters below U+0020 and \uxxxx for an unpaired surrogate; everything else,
// the solidus and all non-ASCII characters included, is written as its UTF-8 bytes.
//
// Texts are read as UTF-8 in which an unpaired surrogate may stand in its three-byte
// form (as `wtf8FromUtf16` writes it); a surrogate pair in that form counts as the one
// character it encodes. Fails with SyncV5ContractException ("invalid_type",
// "canonical_json") for a fractional number, a binary value or a text whose bytes are
// not such UTF-8. Nesting depth is limited only by memory.
std::string writeCanonicalJson(const nlohmann::ordered_json& value);

// The size in bytes of `writeCanonicalJson(value)`, found without writing the text (nor sorting
// any members); fails as that does.
std::size_t canonicalJsonSize(const nlohmann::ordered_json& value);

// The UTF-8 bytes of a text for a JSON text value, keeping an unpaired surrogate in its
// three-byte form instead of replacing it, so that the canonical writer can escape it.
std::string wtf8FromUtf16(const QString& text);

}  // namespace vellumby
