#pragma once

#include <QString>
#include <stdexcept>

namespace vellumby {

// A failed SQLite call. `message` is SQLite's own text (for a trigger's RAISE(ABORT, ...)
// exactly the trigger's message).
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, int extendedCode, QString message, QString sql = {})
        : std::runtime_error(message.toStdString()),
          code_(code),
          extendedCode_(extendedCode),
          message_(std::move(message)),
          sql_(std::move(sql)) {}

    int code() const { return code_; }
    int extendedCode() const { return extendedCode_; }
    const QString& message() const { return message_; }
    const QString& sql() const { return sql_; }
    bool isConstraintViolation() const { return code_ == 19; /* SQLITE_CONSTRAINT */ }

private:
    int code_;
    int extendedCode_;
    QString message_;
    QString sql_;
};

}  // namespace vellumby
