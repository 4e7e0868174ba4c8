#pragma once

#include <QString>
#include <QStringList>

namespace vellumby {

// Links of Markdown text that point at attachment files managed by the app: targets that,
// cut before "?" and "#" and normalised, begin with "assets/".
namespace PathUtils {

// Without one leading "./" or "../", then every backslash turned into "/".
QString normalizePath(const QString& path);
// The normalised managed targets of all links and images, in text order, repeats kept.
QStringList extractManagedAssetPathsFromMarkdown(const QString& markdown);
// The text without its managed links and images (other links kept as written), trimmed.
QString removeManagedAttachmentLinks(const QString& markdown);

}  // namespace PathUtils

}  // namespace vellumby
