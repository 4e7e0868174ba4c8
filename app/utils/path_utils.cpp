#include "utils/path_utils.h"

#include <QRegularExpression>

namespace vellumby {

namespace {

const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern(QStringLiteral("!?\\[[^\\]]*\\]\\(([^)]+)\\)"));
    return pattern;
}

// The normalised target of a link when it is managed by the app, else the empty text.
QString managedTarget(const QString& target) {
    QString path = target;
    if (const qsizetype query = path.indexOf(QLatin1Char('?')); query >= 0) path.truncate(query);
    if (const qsizetype fragment = path.indexOf(QLatin1Char('#')); fragment >= 0)
        path.truncate(fragment);
    path = PathUtils::normalizePath(path);
    return path.startsWith(QLatin1String("assets/")) ? path : QString();
}

}  // namespace

QString PathUtils::normalizePath(const QString& path) {
    QString result = path;
    if (result.startsWith(QLatin1String("./"))) {
        result.remove(0, 2);
    } else if (result.startsWith(QLatin1String("../"))) {
        result.remove(0, 3);
    }
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result;
}

QStringList PathUtils::extractManagedAssetPathsFromMarkdown(const QString& markdown) {
    QStringList paths;
    // Every link has its text's closing bracket right before its target's opening one: a text
    // without that pair (most of them) has no link, and is not matched at all.
    if (!markdown.contains(QLatin1String("]("))) return paths;
    auto matches = linkPattern().globalMatch(markdown);
    while (matches.hasNext()) {
        const QString path = managedTarget(matches.next().captured(1));
        if (!path.isEmpty()) paths.append(path);
    }
    return paths;
}

QString PathUtils::removeManagedAttachmentLinks(const QString& markdown) {
    QString result;
    qsizetype copiedUpTo = 0;
    auto matches = linkPattern().globalMatch(markdown);
    while (matches.hasNext()) {
        const auto match = matches.next();
        if (managedTarget(match.captured(1)).isEmpty()) continue;
        result += QStringView(markdown).mid(copiedUpTo, match.capturedStart() - copiedUpTo);
        copiedUpTo = match.capturedEnd();
    }
    result += QStringView(markdown).mid(copiedUpTo);
    return result.trimmed();
}

}  // namespace vellumby
