#pragma once

#include <QString>

namespace vellumby {

// Hands `address` to the desktop to open in an outside application (the browser, the
// messenger, the mail program). False when the address is not an absolute URI naming a host
// (or, for "mailto", a mailbox) or the desktop did not take it.
bool launchExternalUrl(const QString& address);

}  // namespace vellumby
