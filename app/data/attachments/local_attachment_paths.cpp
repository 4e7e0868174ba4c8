/*
 * Builds and checks the paths of the attachments folder as text, with one exception:
 * requireNoLinks looks at the disk. The root is normalised once, and the paths made for blobs,
 * work files and opened copies go through `contained`, which normalises them and compares them
 * with that root. The two relative-path methods are a pair: one makes the form that is stored, the
 * other turns it back into a file. A caller about to touch a file combines a path from here with
 * requireNoLinks, as text alone cannot show a link.
 */
#include "data/attachments/local_attachment_paths.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>

#include "data/attachments/attachment_file_io.h"
#include "domain/attachments/attachment_errors.h"
#include "utils/canonical_uuid.h"

namespace vellumby {

namespace {

[[noreturn]] void outside() { throw AttachmentFileException(QStringLiteral("path_outside_scope")); }

// A path that some platform reads as absolute: "/x", "\x", "C:...", "\\server\share".
bool looksAbsolute(const QString& path) {
    // Qt answers for the platform it runs on; the tests below add the forms of the others, so
    // "C:x" is refused on Linux too.
    if (QDir::isAbsolutePath(path)) return true;
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'))) return true;
    return path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter();
}

// Whether a relative path climbs out of where it starts.
bool escapes(const QString& relative) {
    // Backslashes count as separators here: "a\..\..\b" cleans to "../b" and escapes, "a/../b"
    // cleans to "b" and does not. A name such as "..b" passes, as the test wants ".." alone or
    // before a slash.
    QString unified = relative;
    unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString cleaned = QDir::cleanPath(unified);
    return cleaned == QStringLiteral("..") || cleaned.startsWith(QStringLiteral("../"));
}

}  // namespace

LocalAttachmentPaths::LocalAttachmentPaths(const QString& databaseFolder)
    : root_(normalised(databaseFolder + QStringLiteral("/attachments"))) {}

QString LocalAttachmentPaths::blobDirectory() const { return root_ + QStringLiteral("/blobs"); }

QString LocalAttachmentPaths::temporaryDirectory() const { return root_ + QStringLiteral("/temp"); }

QString LocalAttachmentPaths::openedDirectory() const { return root_ + QStringLiteral("/opened"); }

bool LocalAttachmentPaths::isCanonicalUuid(const QString& text) {
    return vellumby::isCanonicalUuid(text);
}

QString LocalAttachmentPaths::normalised(const QString& path) {
    // System calls end a path at a null character, so the file reached could differ from the path
    // that was checked.
    if (path.contains(QChar(0))) outside();
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path
                                                      : QDir::current().absoluteFilePath(path));
}

bool LocalAttachmentPaths::contains(const QString& path) const {
    // The added slash keeps a sibling out: "/d/attachments2/x" starts with "/d/attachments" but is
    // not inside it. An unresolved ".." would pass this test, hence the need for a normalised
    // path.
    return path == root_ || path.startsWith(root_ + QLatin1Char('/'));
}

QString LocalAttachmentPaths::contained(const QString& candidate) const {
    const QString path = normalised(candidate);
    if (!contains(path)) outside();
    return path;
}

QString LocalAttachmentPaths::blobFile(const QString& attachmentId) const {
    if (!isCanonicalUuid(attachmentId))
        throw AttachmentFileException(QStringLiteral("invalid_uuid"));
    // The id "3f2a0c1e-..." goes to "blobs/3f/3f2a0c1e-....blob".
    QString prefix = attachmentId;
    prefix.remove(QLatin1Char('-'));
    return contained(blobDirectory() + QLatin1Char('/') + prefix.left(2) + QLatin1Char('/') +
                     attachmentId + QStringLiteral(".blob"));
}

QString LocalAttachmentPaths::temporaryFile(const QString& name) const {
    // \z matches at the very end alone, where "$" would let a trailing line break through.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-zA-Z0-9._-]{1,120}\\z"));
    // "." and ".." would name the temp folder itself or the root.
    if (!pattern.match(name).hasMatch() || name == QStringLiteral(".") ||
        name == QStringLiteral(".."))
        throw AttachmentFileException(QStringLiteral("invalid_temporary_name"));
    return contained(temporaryDirectory() + QLatin1Char('/') + name);
}

QString LocalAttachmentPaths::openedFile(const QString& attachmentId,
                                         const QString& fileName) const {
    if (!isCanonicalUuid(attachmentId))
        throw AttachmentFileException(QStringLiteral("invalid_uuid"));
    // The limit counts bytes, not characters: 128 times "é" makes 256 bytes and is refused.
    const bool plain = !fileName.isEmpty() && fileName != QStringLiteral(".") &&
                       fileName != QStringLiteral("..") && fileName.toUtf8().size() <= 255 &&
                       std::none_of(fileName.cbegin(), fileName.cend(), [](QChar c) {
                           return c == QLatin1Char('/') || c == QLatin1Char('\\') ||
                                  c.category() == QChar::Other_Control;
                       });
    if (!plain) throw AttachmentFileException(QStringLiteral("invalid_opened_name"));
    const QString folder = openedDirectory() + QLatin1Char('/') + attachmentId;
    const QString path = contained(folder + QLatin1Char('/') + fileName);
    // `contained` proves that the path is inside the root; this proves that it is still in the
    // attachment's own folder.
    if (!path.startsWith(folder + QLatin1Char('/'))) outside();
    return path;
}

QString LocalAttachmentPaths::relativeManagedPath(const QString& file) const {
    const QString path = normalised(file);
    if (path == root_ || !contains(path)) outside();
    const QString relative = path.mid(root_.size() + 1);
    // A file named "C:x" directly below the root is inside it, yet resolveManagedRelative would
    // refuse the stored form, so it is refused here already.
    if (relative.isEmpty() || relative == QStringLiteral(".") || looksAbsolute(relative) ||
        escapes(relative)) {
        outside();
    }
    return relative;
}

QString LocalAttachmentPaths::resolveManagedRelative(const QString& relativePath) const {
    // Tested before joining: "a/../../attachments/b" leaves the folder and comes back, which the
    // containment test alone would accept.
    if (relativePath.isEmpty() || looksAbsolute(relativePath) || escapes(relativePath)) outside();
    QString unified = relativePath;
    unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString path = contained(root_ + QLatin1Char('/') + unified);
    if (path == root_) outside();  // "." names the folder itself, not a file in it
    return path;
}

void LocalAttachmentPaths::requireNoLinks(const QString& path) const {
    const QString target = contained(path);
    // The walk starts below the root, so links in the root's own path are not looked at. A missing
    // component ends it, since nothing can lie beneath.
    QString current = root_;
    for (const QString& segment :
         target.mid(root_.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + segment;
        if (!attachment_io::entryExists(current)) return;
        if (attachment_io::isSymbolicLink(current)) outside();
    }
}

}  // namespace vellumby
