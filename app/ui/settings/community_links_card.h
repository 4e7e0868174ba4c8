#pragma once

#include <QFrame>
#include <QString>
#include <functional>

namespace vellumby {

// The settings card that leads to the product's community: Telegram, Discord and YouTube,
// each a row ("community-<id>") that opens its address outside the app. A link that cannot be
// opened shows the snack bar "settings.snackbar.link_open_failed".
class CommunityLinksCard : public QFrame {
    Q_OBJECT
public:
    // `launch` opens an address outside the app and says whether it was handed over.
    explicit CommunityLinksCard(std::function<bool(const QString&)> launch = {},
                                QWidget* parent = nullptr);

    // The ids of the links in their order, with the address each one opens.
    struct Link {
        QString id;
        QString icon;
        QString address;
    };
    static QList<Link> links();

private:
    void open(const QString& address);

    std::function<bool(const QString&)> launch_;
};

}  // namespace vellumby
