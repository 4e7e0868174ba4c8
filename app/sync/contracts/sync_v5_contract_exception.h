#pragma once

#include <QString>

#include "utils/format_error.h"

namespace vellumby {

// The failure of a sync contract rule: a snake_case code and the field it concerns.
class SyncV5ContractException : public FormatError {
public:
    SyncV5ContractException(QString code, QString field)
        : FormatError(text(code, field)), code_(std::move(code)), field_(std::move(field)) {}

    const QString& code() const { return code_; }
    const QString& field() const { return field_; }

    static QString text(const QString& code, const QString& field) {
        return QStringLiteral("SyncV5ContractException(") + code + QStringLiteral(", ") + field +
               QLatin1Char(')');
    }

private:
    QString code_;
    QString field_;
};

}  // namespace vellumby
