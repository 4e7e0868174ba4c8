/*
 * Holds one SQLite value as a variant, and one result row as a list of such values beside a shared
 * list of column names. The constructors fix the kind when a value is made; the conversions read
 * it back as another kind on request. A row's named getters all go through operator[], so an
 * unknown column throws there, while a NULL cell gives zero or empty text, or nullopt from the
 * optional getters.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace vellumby {

// One SQLite value: NULL, INTEGER, REAL, TEXT or BLOB.
class SqlValue {
public:
    using Storage = std::variant<std::monostate, qint64, double, QString, QByteArray>;

    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    // A bool is kept as the integer 1 or 0, so isInteger is true for it.
    SqlValue(bool v) : v_(qint64(v ? 1 : 0)) {}
    SqlValue(int v) : v_(qint64(v)) {}
    SqlValue(long v) : v_(qint64(v)) {}
    SqlValue(long long v) : v_(qint64(v)) {}
    SqlValue(unsigned v) : v_(qint64(v)) {}
    SqlValue(double v) : v_(v) {}
    SqlValue(const QString& v) : v_(v) {}
    SqlValue(QString&& v) : v_(std::move(v)) {}
    // Without this overload a string literal would choose the bool constructor, because pointer to
    // bool is a built-in conversion, and be stored as 1.
    SqlValue(const char* v) : v_(QString::fromUtf8(v)) {}
    SqlValue(const QByteArray& v) : v_(v) {}
    template <typename T>
    SqlValue(const std::optional<T>& v) {
        // An empty optional leaves the variant at monostate, which is NULL.
        if (v) *this = SqlValue(*v);
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    bool isInteger() const { return std::holds_alternative<qint64>(v_); }
    bool isReal() const { return std::holds_alternative<double>(v_); }
    bool isText() const { return std::holds_alternative<QString>(v_); }
    bool isBlob() const { return std::holds_alternative<QByteArray>(v_); }

    qint64 toInt64() const;
    double toDouble() const;
    QString toText() const;
    QByteArray toBlob() const;
    std::optional<qint64> toOptionalInt64() const {
        // Keeps NULL apart from a stored 0, which toInt64 alone cannot do.
        return isNull() ? std::nullopt : std::optional<qint64>(toInt64());
    }
    std::optional<QString> toOptionalText() const {
        return isNull() ? std::nullopt : std::optional<QString>(toText());
    }

    const Storage& storage() const { return v_; }
    // Kind and value must both match: integer 1 differs from real 1.0, and two NULLs are equal,
    // unlike in SQL.
    bool operator==(const SqlValue& other) const { return v_ == other.v_; }

private:
    Storage v_;
};

using SqlArgs = std::vector<SqlValue>;

// One result row; column names are shared by all rows of a result.
class SqlRow {
public:
    SqlRow() = default;
    SqlRow(std::shared_ptr<const QStringList> columns, std::vector<SqlValue> values)
        : columns_(std::move(columns)), values_(std::move(values)) {}

    int size() const { return int(values_.size()); }
    const QStringList& columns() const;
    // A negative index turns into a huge size_t, so it throws std::out_of_range like one past the
    // end.
    const SqlValue& at(int index) const { return values_.at(size_t(index)); }
    // Throws ArgumentError when the column is not in the row.
    const SqlValue& operator[](const QString& column) const;
    bool has(const QString& column) const;

    QString text(const QString& column) const { return (*this)[column].toText(); }
    qint64 integer(const QString& column) const { return (*this)[column].toInt64(); }
    std::optional<QString> optText(const QString& column) const {
        return (*this)[column].toOptionalText();
    }
    std::optional<qint64> optInteger(const QString& column) const {
        return (*this)[column].toOptionalInt64();
    }
    const std::vector<SqlValue>& values() const { return values_; }

private:
    std::shared_ptr<const QStringList> columns_;
    std::vector<SqlValue> values_;
};

using SqlRows = std::vector<SqlRow>;

}  // namespace vellumby
