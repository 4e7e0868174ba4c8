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
};

}  // namespace vellumby
