#include "platform/url_launcher.h"

#include <QDesktopServices>
#include <QUrl>

namespace vellumby {

bool launchExternalUrl(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return false;
    // A mail address names a mailbox, not a host; every other address names its host.
    const bool mail = url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0 &&
                      !url.path().isEmpty();
    if (url.host().isEmpty() && !mail) return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace vellumby
