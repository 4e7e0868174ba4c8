/*
 * Returns two fixed external links, compiled into the program as string literals.
 */
#include "config/product_links.h"

namespace vellumby::product_links {

QString discordInvite() { return QStringLiteral("https://discord.gg/vellumby"); }

QString telegramBot() { return QStringLiteral("https://t.me/vellumby_bot"); }

}  // namespace vellumby::product_links
