#include "platform/url_launcher.h"

#include <QDesktopServices>
#include <QUrl>
#include <QUrlQuery>

namespace vellumby {

namespace {

// The fields of a mail address that only fill in a new message. Mail programs take others too,
// some of them harmful ("attach" names a local file to send along), and an address may come
// from a page another member of a shared page wrote.
bool isMessageField(const QString& name) {
    for (const char* field : {"to", "cc", "bcc", "subject", "body"}) {
        if (name.compare(QLatin1String(field), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

QUrl withMessageFieldsOnly(QUrl url) {
    if (!url.hasQuery()) return url;
    QUrlQuery kept;
    const QUrlQuery given(url.query(QUrl::FullyEncoded));
    for (const auto& [name, value] : given.queryItems(QUrl::FullyEncoded)) {
        if (isMessageField(QUrl::fromPercentEncoding(name.toUtf8())))
            kept.addQueryItem(name, value);
    }
    url.setQuery(kept.isEmpty() ? QString() : kept.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

}  // namespace

bool launchExternalUrl(const QString& address) {
    QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return false;
    // A mail address names a mailbox, not a host; every other address names its host.
    const bool mail = url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0 &&
                      !url.path().isEmpty();
    if (url.host().isEmpty() && !mail) return false;
    if (mail) url = withMessageFieldsOnly(std::move(url));
    return QDesktopServices::openUrl(url);
}

}  // namespace vellumby
