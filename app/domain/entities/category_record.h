#pragma once

#include <QString>
#include <optional>

namespace vellumby {

// A category as stored. `color` is normally "#" and six hexadecimal digits (not enforced
// by the database). `position` is the category's place in this device's order; 0 where
// the record comes from a join that carries no order.
struct CategoryRecord {
    QString id{};
    QString name{};
    std::optional<QString> color{};
    qint64 position = 0;
    // The server version of the category's row as read (0 on a record not read from the store).
    qint64 serverVersion = 0;
};

}  // namespace vellumby
