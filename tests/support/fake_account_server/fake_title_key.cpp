/*
 * Computes the key with the sync code's own normalizer and turns its FormatError into an empty
 * optional, so callers need no handler.
 */
#include "support/fake_account_server/fake_title_key.h"

#include "sync/contracts/sync_v5_title_key.h"
#include "utils/format_error.h"

namespace vellumby::test {

std::optional<std::string> fakeTitleKey(const std::string& text) {
    try {
        return normalizeSyncV5TitleKey(QString::fromStdString(text)).toStdString();
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

}  // namespace vellumby::test
