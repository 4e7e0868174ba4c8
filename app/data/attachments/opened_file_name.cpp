#include "data/attachments/opened_file_name.h"

#include <QStringList>

#include "models/attachment.h"

namespace vellumby::opened_file_name {

namespace {

// The longest extension kept as one; a longer "extension" is part of the stem.
constexpr int kMaxExtensionLength = 16;

// Marks that change the direction text is shown in: embeddings, overrides, isolates and the
// invisible direction marks.
bool reordersText(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool refusedByWindows(char32_t c) {
    return c == U'/' || c == U'\\' || c == U':' || c == U'*' || c == U'?' || c == U'"' ||
           c == U'<' || c == U'>' || c == U'|';
}

bool dropped(char32_t c) {
    return QChar::category(c) == QChar::Other_Control || reordersText(c) || QChar::isSurrogate(c) ||
           QChar::isNonCharacter(c);
}

bool blankOrDot(QChar c) { return c == QLatin1Char('.') || c.isSpace(); }

QString trimmedOfDotsAndBlanks(QString text) {
    qsizetype start = 0;
    while (start < text.size() && blankOrDot(text.at(start))) ++start;
    qsizetype end = text.size();
    while (end > start && blankOrDot(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

bool isDeviceName(const QString& stem) {
    const QString device = stem.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList plain{QStringLiteral("CON"), QStringLiteral("PRN"),
                                   QStringLiteral("AUX"), QStringLiteral("NUL")};
    if (plain.contains(device)) return true;
    return device.size() == 4 &&
           (device.startsWith(QLatin1String("COM")) || device.startsWith(QLatin1String("LPT"))) &&
           device.at(3) >= QLatin1Char('1') && device.at(3) <= QLatin1Char('9');
}

// Whether `text` is an extension to keep: letters and digits only, not too long.
bool isExtension(const QString& text) {
    if (text.isEmpty() || text.size() > kMaxExtensionLength) return false;
    for (const QChar c : text)
        if (!c.isLetterOrNumber()) return false;
    return true;
}

// Whether `extension` is one of the kinds of file a user can attach: only those reach the
// desktop's opener as what they say they are.
bool isAttachable(const QString& extension) {
    for (const auto kind : {AttachmentKind::image, AttachmentKind::document, AttachmentKind::video})
        if (attachmentExtensionsOf(kind).contains(extension.toLower())) return true;
    return false;
}

// `name` with an extension that is not attachable ("exe", "desktop", "lnk", "ini") turned into
// part of the stem, so that no desktop takes the copy for a program or a launcher: the last
// "." becomes "_".
QString withoutForeignExtension(QString name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && isExtension(name.mid(dot + 1)) && !isAttachable(name.mid(dot + 1)))
        name[dot] = QLatin1Char('_');
    return name;
}

// `stem` cut to at most `maxBytes` bytes of UTF-8, between two characters.
QString cutToBytes(const QString& stem, qsizetype maxBytes) {
    QString kept;
    qsizetype bytes = 0;
    for (const char32_t c : stem.toUcs4()) {
        const QString character = QString::fromUcs4(&c, 1);
        bytes += character.toUtf8().size();
        if (bytes > maxBytes) break;
        kept += character;
    }
    return kept;
}

}  // namespace

QString fromDisplayName(const QString& displayName) {
    QString cleaned;
    for (const char32_t c : displayName.toUcs4()) {
        if (dropped(c)) continue;
        if (refusedByWindows(c)) {
            cleaned += QLatin1Char('_');
        } else {
            cleaned += QString::fromUcs4(&c, 1);
        }
    }
    cleaned = trimmedOfDotsAndBlanks(cleaned);

    QString stem = cleaned;
    QString extension;
    const qsizetype dot = cleaned.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && isExtension(cleaned.mid(dot + 1)) && isAttachable(cleaned.mid(dot + 1))) {
        stem = trimmedOfDotsAndBlanks(cleaned.left(dot));
        extension = cleaned.mid(dot + 1);
    }
    const QString suffix = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    if (stem.isEmpty()) stem = QStringLiteral("attachment");
    if (isDeviceName(stem)) stem.prepend(QLatin1Char('_'));
    const QString kept =
        trimmedOfDotsAndBlanks(cutToBytes(stem, kMaxBytes - suffix.toUtf8().size()));
    // Cutting a long stem may leave it ending in a foreign extension; the suffix, when there
    // is one, is attachable.
    return suffix.isEmpty() ? withoutForeignExtension(kept) : kept + suffix;
}

}  // namespace vellumby::opened_file_name
