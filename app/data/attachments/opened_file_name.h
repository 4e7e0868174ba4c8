#pragma once

#include <QString>

namespace vellumby::opened_file_name {

// The longest name given, in UTF-8 bytes: far below what file systems take (255), so that the
// whole path stays short too.
inline constexpr int kMaxBytes = 120;

// The name of the copy of an attachment handed to the desktop's opener, made from the
// attachment's display name (which another device or member may have chosen): a plain name in
// one folder that every desktop takes, with the display name's extension when it is one a user
// can attach (an image, a document or a video), so that the desktop picks the application by
// it; any other extension ("exe", "desktop", "lnk") loses its "." and the copy has none, so
// that no desktop runs it. Path separators and the characters Windows refuses
// become "_"; control characters and the characters that reorder text (which could show
// "txt.exe" as "exe.txt") go; leading and trailing dots and blanks go (no hidden file, never
// "." or ".."); a device name of Windows ("CON", "lpt1.txt") gets a leading "_"; a long name
// is cut inside its stem, never inside the extension or a character. "attachment" (with the
// extension) stands in for a name with nothing left.
QString fromDisplayName(const QString& displayName);

}  // namespace vellumby::opened_file_name
