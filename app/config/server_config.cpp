/*
 * Turns build settings into the addresses and version the program reports. Each macro has a
 * fallback that applies only when the build has not defined it, and a definition must be a string
 * literal because it is passed to QStringLiteral.
 */
#include "config/server_config.h"

#ifndef VELLUMBY_ACCOUNT_SERVER_ORIGIN
#define VELLUMBY_ACCOUNT_SERVER_ORIGIN "https://sync.vellumby.app"
#endif

#ifndef VELLUMBY_PRODUCT_SITE_ORIGIN
#define VELLUMBY_PRODUCT_SITE_ORIGIN "https://vellumby.app"
#endif

#ifndef VELLUMBY_TELEGRAM_BOT_URL
#define VELLUMBY_TELEGRAM_BOT_URL "https://t.me/vellumby_bot"
#endif

#ifndef VELLUMBY_DISCORD_INVITE_URL
#define VELLUMBY_DISCORD_INVITE_URL "https://discord.gg/vellumby"
#endif

#ifndef VELLUMBY_APP_VERSION
#define VELLUMBY_APP_VERSION "0.0.0"
#endif

namespace vellumby::server_config {

QUrl serverBaseUri() { return QUrl(QStringLiteral(VELLUMBY_ACCOUNT_SERVER_ORIGIN)); }

QUrl productSiteUri() { return QUrl(QStringLiteral(VELLUMBY_PRODUCT_SITE_ORIGIN)); }

QUrl telegramBotUri() { return QUrl(QStringLiteral(VELLUMBY_TELEGRAM_BOT_URL)); }

QUrl discordInviteUri() { return QUrl(QStringLiteral(VELLUMBY_DISCORD_INVITE_URL)); }

QString productVersion() { return QStringLiteral(VELLUMBY_APP_VERSION); }

QString getAppVersion() { return releaseVersionOf(productVersion()); }

// With "1.4.2+87" the plus is at index 5, so the result is "1.4.2". Text without a plus, such as
// the fallback "0.0.0", comes back whole.
QString releaseVersionOf(const QString& productVersion) {
    const qsizetype plus = productVersion.indexOf(QLatin1Char('+'));
    return plus < 0 ? productVersion : productVersion.left(plus);
}

}  // namespace vellumby::server_config
