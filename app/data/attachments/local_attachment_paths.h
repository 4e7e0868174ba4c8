#pragma once

#include <QString>

namespace vellumby {

// The attachments folder of one scope ("attachments" beside the scope's database file) and
// every path in it:
//
//   attachments/blobs/<first two hex digits of the id>/<id>.blob   the bytes of one attachment
//   attachments/temp/<id>.<purpose>.<random uuid>.part             an import or download under way
//   attachments/opened/<id>/<file name>                              a copy handed to the desktop
//
// Paths are absolute and normalised ("." and ".." resolved) with their letter case kept: the
// containment tests compare them as the file system does, case-sensitively, and the files
// handed out are the real paths. Every path handed out lies inside the folder; anything else
// fails with AttachmentFileException "path_outside_scope".
class LocalAttachmentPaths {
public:
    // `databaseFolder`: the folder that holds the scope's database file.
    explicit LocalAttachmentPaths(const QString& databaseFolder);

    const QString& root() const { return root_; }
    QString blobDirectory() const;
    QString temporaryDirectory() const;
    QString openedDirectory() const;

    // The blob of an attachment; the id must be a canonical lower-case UUID ("invalid_uuid").
    QString blobFile(const QString& attachmentId) const;
    // A file of the temp folder; the name must match [a-zA-Z0-9._-]{1,120} and not be "." or
    // ".." ("invalid_temporary_name").
    QString temporaryFile(const QString& name) const;
    // The copy of an attachment handed to the desktop's opener: a file of the attachment's own
    // folder under the opened folder. The id must be a canonical UUID ("invalid_uuid"); the
    // name one plain name, not "." or "..", without separators or control characters and at
    // most 255 bytes of UTF-8 ("invalid_opened_name").
    QString openedFile(const QString& attachmentId, const QString& fileName) const;
    // The path of a file inside the folder relative to it, "/"-separated: the form that the
    // transfer queue stores. The folder itself is refused.
    QString relativeManagedPath(const QString& file) const;
    // The file that a stored relative path names. Empty, absolute (also in Windows forms:
    // a drive letter, a leading separator, a network path) and escaping paths are refused.
    QString resolveManagedRelative(const QString& relativePath) const;

    // Fails with "path_outside_scope" when a component of `path` below the root is a symbolic
    // link: nothing in the folder is read, written or deleted through a link. Components that
    // do not exist yet pass. Touches the file system.
    void requireNoLinks(const QString& path) const;

    // Whether `path` (normalised) is the root or lies inside it.
    bool contains(const QString& path) const;

    static bool isCanonicalUuid(const QString& text);
    // Absolute against the current folder, separators unified, "." and ".." resolved.
    static QString normalised(const QString& path);

private:
    QString contained(const QString& candidate) const;

    QString root_;
};

}  // namespace vellumby
