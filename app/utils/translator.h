#pragma once

#include <QHash>
#include <QString>

namespace vellumby {

// Looks up user-visible text by its dotted translation key, filling in named arguments
// (for example {"time": "09:30"}). The UI's translation service implements it.
class Translator {
public:
    using Arguments = QHash<QString, QString>;

    virtual ~Translator() = default;
    virtual QString translate(const QString& key, const Arguments& namedArgs = {}) const = 0;
};

}  // namespace vellumby
