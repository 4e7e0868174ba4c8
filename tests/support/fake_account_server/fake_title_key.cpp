#include "support/fake_account_server/fake_title_key.h"

#include <QString>

namespace vellumby::test {

// Stand-in until the clients' title key function is available to the tests.
std::optional<std::string> fakeTitleKey(const std::string& text) {
    const QString key = QString::fromStdString(text).normalized(QString::NormalizationForm_KC).toCaseFolded().simplified();
    if (key.isEmpty()) return std::nullopt;
    return key.toStdString();
}

}  // namespace vellumby::test
