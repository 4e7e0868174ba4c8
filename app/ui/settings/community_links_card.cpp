/*
 * Builds a settings card whose rows open community addresses outside the app. The constructor asks
 * links() for the entries once, turns each into a flat button with linkRow() and ties its click to
 * open() with that entry's address. open() hands the address to launch_ and reports a refusal or
 * an exception in a snack bar. Texts are looked up while the card is built, not afterwards.
 */
#include "ui/settings/community_links_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/server_config.h"
#include "platform/url_launcher.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/material_icon.h"
#include "widgets/snack_bar.h"

namespace vellumby {

namespace {

// A push button as tall as the row laid out inside it.
class RowButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    // QPushButton sizes itself from its own text and icon, and this row has neither, so without
    // the overrides its children would not count towards its height. Both read layout() unchecked,
    // so the layout must be installed before a size is asked for, as linkRow() does.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
};

// A whole-width flat button: the link's icon, its label and "open_in_new" at the end.
QPushButton* linkRow(const CommunityLinksCard::Link& link, QWidget* parent) {
    auto* row = new RowButton(parent);
    row->setObjectName(QStringLiteral("community-") + link.id);
    // A narrow card wraps the label instead of keeping it on one line.
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    row->setProperty("variant", QStringLiteral("row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(16);
    auto* icon = new MaterialIcon(link.icon, 24, row);
    icon->setColour(QColor::fromRgba(theme::kPrimary));
    layout->addWidget(icon);
    auto* label =
        new QLabel(i18n::tr(QStringLiteral("settings.sections.community.links.") + link.id), row);
    // The label lies over the button; letting mouse events through makes a click on the text a
    // click on the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    auto* open = new MaterialIcon(QStringLiteral("open_in_new"), 18, row);
    open->setColour(QColor::fromRgba(theme::kSecondaryText));
    layout->addWidget(open);
    return row;
}

}  // namespace

// The order here is the order of the rows. The id also picks the label: telegram is looked up as
// settings.sections.community.links.telegram, so a new entry needs a translation under its id.
QList<CommunityLinksCard::Link> CommunityLinksCard::links() {
    return {
        {QStringLiteral("telegram"), QStringLiteral("send"),
         i18n::tr(QStringLiteral("settings.sections.community.urls.telegram"))},
        {QStringLiteral("discord"), QStringLiteral("forum"),
         server_config::discordInviteUri().toString()},
        {QStringLiteral("youtube"), QStringLiteral("play_circle_outline"),
         i18n::tr(QStringLiteral("settings.sections.community.urls.youtube"))},
    };
}

// An empty launch is replaced by launchExternalUrl, so open() can call launch_ without a check.
CommunityLinksCard::CommunityLinksCard(std::function<bool(const QString&)> launch, QWidget* parent)
    : QFrame(parent), launch_(launch ? std::move(launch) : launchExternalUrl) {
    setObjectName(QStringLiteral("community-links-card"));
    setProperty("variant", QStringLiteral("card"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 8);
    layout->setSpacing(4);
    auto* title = new QLabel(i18n::tr(QStringLiteral("settings.sections.community.title")), this);
    theme::setTextRole(title, theme::TextRole::title);
    layout->addWidget(title);
    auto* subtitle =
        new QLabel(i18n::tr(QStringLiteral("settings.sections.community.subtitle")), this);
    subtitle->setWordWrap(true);
    theme::setTextRole(subtitle, theme::TextRole::secondary);
    layout->addWidget(subtitle);
    layout->addSpacing(4);
    for (const Link& link : links()) {
        QPushButton* row = linkRow(link, this);
        // The address is copied into the handler, because the list that link refers to is gone
        // once the loop ends.
        connect(row, &QPushButton::clicked, this,
                [this, address = link.address] { open(address); });
        layout->addWidget(row);
    }
}

void CommunityLinksCard::open(const QString& address) {
    bool opened = false;
    try {
        opened = launch_(address);
    } catch (const std::exception&) {
        opened = false;
    }
    if (!opened) {
        showSnackBar(this, {.text = i18n::tr(QStringLiteral("settings.snackbar.link_open_failed")),
                            .key = QStringLiteral("community-link-error")});
    }
}

}  // namespace vellumby
