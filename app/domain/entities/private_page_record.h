#pragma once

#include <QDateTime>
#include <QString>

namespace vellumby {

// A private page: `content` is the page content in its stored JSON form.
struct PrivatePageRecord {
    QString id{};
    QString title{};
    QString content{};
    QDateTime updatedAt{};
    // The server version of the page's row as read (0 on a record not read from the store).
    qint64 serverVersion = 0;
};

}  // namespace vellumby
