#pragma once

#include <QString>
#include <QUrl>

namespace vellumby::server_config {

// The account server's base address: an https origin, a setting of the build (no preference or
// option changes it; for tests, `accountServerBaseUri` takes an override from the environment).
QUrl serverBaseUri();

// The product's web site (an https origin): its pages such as "/get-started". A setting of
// the build.
QUrl productSiteUri();

// The link that opens the sign-in bot in Telegram. A setting of the build.
QUrl telegramBotUri();

// The invitation to the community's Discord server. A setting of the build.
QUrl discordInviteUri();

// The build's product version, "major.minor.patch+build" (the file VERSION of the source tree).
QString productVersion();

// The running program's version: the build's product version up to, not including, the first
// "+" (a version with a build suffix gives only its three numbers).
QString getAppVersion();

// `productVersion` up to, not including, its first "+".
QString releaseVersionOf(const QString& productVersion);

}  // namespace vellumby::server_config
