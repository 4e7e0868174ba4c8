/*
 * Turns a stored SQL value into the type a caller asks for and finds a row's cell by column name.
 * The conversions report no error: a kind without a reading, such as a blob asked for a number,
 * gives zero or an empty result.
 */
#include "data/database/sql_value.h"

#include "utils/errors.h"
#include "utils/utf8_text.h"

namespace vellumby {

qint64 SqlValue::toInt64() const {
    if (auto p = std::get_if<qint64>(&v_)) return *p;
    if (auto p = std::get_if<double>(&v_)) return qint64(*p);
    // Text must be a number as a whole: "12" gives 12, "12abc" gives 0.
    if (auto p = std::get_if<QString>(&v_)) return p->toLongLong();
    return 0;
}

double SqlValue::toDouble() const {
    if (auto p = std::get_if<double>(&v_)) return *p;
    if (auto p = std::get_if<qint64>(&v_)) return double(*p);
    if (auto p = std::get_if<QString>(&v_)) return p->toDouble();
    return 0;
}

QString SqlValue::toText() const {
    if (auto p = std::get_if<QString>(&v_)) return *p;
    if (auto p = std::get_if<qint64>(&v_)) return QString::number(*p);
    // 17 significant digits bring any finite double back exactly; 0.1 becomes
    // "0.10000000000000001".
    if (auto p = std::get_if<double>(&v_)) return QString::number(*p, 'g', 17);
    if (auto p = std::get_if<QByteArray>(&v_)) return textFromUtf8(*p);
    return {};
}

QByteArray SqlValue::toBlob() const {
    if (auto p = std::get_if<QByteArray>(&v_)) return *p;
    if (auto p = std::get_if<QString>(&v_)) return p->toUtf8();
    return {};
}

const QStringList& SqlRow::columns() const {
    // Static, so the returned reference stays valid for a row built without columns.
    static const QStringList empty;
    return columns_ ? *columns_ : empty;
}

bool SqlRow::has(const QString& column) const { return columns().contains(column); }

const SqlValue& SqlRow::operator[](const QString& column) const {
    // With duplicate column names the first one wins; reach the others through at().
    const auto index = columns().indexOf(column);
    if (index < 0)
        throw ArgumentError(QStringLiteral("column"), QStringLiteral("is not in the row"), column);
    return values_.at(size_t(index));
}

}  // namespace vellumby
