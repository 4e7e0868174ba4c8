#include "platform/url_launcher.h"

#include <QDesktopServices>
#include <QUrl>

namespace vellumby {

bool launchExternalUrl(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace vellumby
