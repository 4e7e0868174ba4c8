#pragma once

#include <QString>

namespace vellumby::product_links {

// Addresses outside the app that the build fixes.

// The invitation to the community's Discord server.
QString discordInvite();

// The Telegram bot that confirms sign-in and link codes.
QString telegramBot();

}  // namespace vellumby::product_links
