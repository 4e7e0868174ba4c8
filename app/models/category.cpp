/*
 * Turns a category's optional colour text into an ARGB number and provides its JSON, text and hash
 * forms. A missing colour stays distinct from an empty one in JSON and in the hash, while
 * colorValue falls back to grey.
 */
#include "models/category.h"

#include <QHashFunctions>

namespace vellumby {

quint32 Category::colorValue() const {
    if (!color_) return kFallbackColor;
    // "#4CAF50" becomes "FF4CAF50" and so 0xFF4CAF50.
    QString digits = QStringLiteral("FF") + QString(*color_).remove(QLatin1Char('#'));
    // Trailing white space is tolerated, as number parsing does elsewhere in the app.
    while (!digits.isEmpty() && digits.back().isSpace()) digits.chop(1);
    // Sixteen hexadecimal digits fill the 64-bit value exactly; one more would shift the leading
    // digits out unnoticed.
    if (digits.size() > 16) return kFallbackColor;
    quint64 value = 0;
    for (const QChar c : digits) {
        // QChar::isDigit also accepts digits of other scripts, for which subtracting '0' would
        // give a wrong value, hence the limit to ASCII.
        const int digit =
            c.isDigit() && c.unicode() < 128                   ? c.unicode() - '0'
            : (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ? c.unicode() - 'a' + 10
            : (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ? c.unicode() - 'A' + 10
                                                               : -1;
        if (digit < 0) return kFallbackColor;
        value = (value << 4) | quint64(digit);
    }
    // With eight digits the text's own alpha wins: "#80112233" is read as 0xFF80112233, and the
    // low 32 bits are 0x80112233.
    return quint32(value & 0xFFFFFFFFu);
}

nlohmann::ordered_json Category::toJson() const {
    nlohmann::ordered_json json;
    json["id"] = id_.toStdString();
    json["name"] = name_.toStdString();
    json["color"] =
        color_ ? nlohmann::ordered_json(color_->toStdString()) : nlohmann::ordered_json(nullptr);
    json["order"] = order_;
    return json;
}

QString Category::toString() const {
    return QStringLiteral("Category(id: ") + id_ + QStringLiteral(", name: ") + name_ +
           QStringLiteral(", color: ") + color_.value_or(QStringLiteral("null")) +
           QStringLiteral(", order: ") + QString::number(order_) + QLatin1Char(')');
}

// Hashes the same fields that operator== compares, so equal categories hash equally. The has_value
// flag feeds in the difference between no colour and an empty one, which value_or alone would
// hide.
size_t qHash(const Category& category, size_t seed) noexcept {
    return qHashMulti(seed, category.id(), category.name(), category.color().has_value(),
                      category.color().value_or(QString()), category.order());
}

}  // namespace vellumby
