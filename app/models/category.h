#pragma once

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>

namespace vellumby {

// A category with its colour, as the screens show it.
class Category {
public:
    static constexpr quint32 kFallbackColor = 0xFF9E9E9Eu;  // opaque grey

    Category(QString id, QString name, std::optional<QString> color, qint64 order)
        : id_(std::move(id)), name_(std::move(name)), color_(std::move(color)), order_(order) {}

    const QString& id() const { return id_; }
    const QString& name() const { return name_; }
    // Normally "#" and six hexadecimal digits.
    const std::optional<QString>& color() const { return color_; }
    qint64 order() const { return order_; }

    // The ARGB colour: "FF" followed by the colour text with every "#" removed, read as a
    // hexadecimal number (at most 64 bits), of which the low 32 bits are taken. A six-digit
    // colour thus becomes fully opaque; a missing or unreadable colour is opaque grey.
    quint32 colorValue() const;

    // {"id", "name", "color", "order"}.
    nlohmann::ordered_json toJson() const;
    // "Category(id: …, name: …, color: …, order: …)"; a missing colour reads "null".
    QString toString() const;

    bool operator==(const Category& other) const {
        return id_ == other.id_ && name_ == other.name_ && color_ == other.color_ &&
               order_ == other.order_;
    }
    bool operator!=(const Category& other) const { return !(*this == other); }

private:
    QString id_;
    QString name_;
    std::optional<QString> color_;
    qint64 order_;
};

size_t qHash(const Category& category, size_t seed = 0) noexcept;

}  // namespace vellumby

template <>
struct std::hash<vellumby::Category> {
    size_t operator()(const vellumby::Category& category) const noexcept {
        return vellumby::qHash(category);
    }
};
