#pragma once

#include <QString>

#include "utils/errors.h"

namespace vellumby {

// A failed SQLite call. `message` is SQLite's own text (for a trigger's RAISE(ABORT, ...)
// exactly the trigger's message).
class SqliteError : public Error {
public:
    SqliteError(int code, int extendedCode, QString message, QString sql = {})
        : Error(std::move(message)),
          code_(code),
          extendedCode_(extendedCode),
          sql_(std::move(sql)) {}

    int code() const { return code_; }
    int extendedCode() const { return extendedCode_; }
    const QString& sql() const { return sql_; }
    bool isConstraintViolation() const { return code_ == 19; /* SQLITE_CONSTRAINT */ }

private:
    int code_;
    int extendedCode_;
    QString sql_;
};

}  // namespace vellumby
