/*
 * Shows which sign-in providers are linked to an account and offers to link Telegram when it is
 * not among them. The first showing, the reload button and a successful link dialog all lead to
 * refresh(), which fetches the list, stores the outcome in providers_ and failed_, and calls
 * render(). render() replaces the whole area below the header, and fill() chooses its content from
 * those two members. The coroutines check a QPointer after each wait, because the card may be
 * destroyed meanwhile.
 */
#include "ui/settings/linked_accounts_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/buttons.h"
#include "widgets/elided_line_label.h"
#include "widgets/material_icon.h"
#include "widgets/spinner.h"
#include "widgets/tab_order.h"

namespace vellumby {

namespace {

// One dense row of a provider: its icon, its name and the account's id there.
QWidget* providerRow(const OnlineProviderIdentity& identity, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("linked-provider"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(16);
    // Only Telegram is told apart: an identity of any other kind gets the email icon and, below,
    // the email name.
    auto* icon = new MaterialIcon(
        identity.isTelegram() ? QStringLiteral("send") : QStringLiteral("email"), 22, row);
    icon->setColour(QColor::fromRgba(theme::kPrimary));
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    auto* name = new QLabel(
        i18n::tr(identity.isTelegram()
                     ? QStringLiteral("settings.sections.linked_accounts.provider_telegram")
                     : QStringLiteral("settings.sections.linked_accounts.provider_email")),
        row);
    texts->addWidget(name);
    // An address is one long word: cut to the card, the whole of it in the tool tip.
    auto* subject = new ElidedLineLabel(identity.subject, row);
    subject->setObjectName(QStringLiteral("linked-provider-subject"));
    theme::setTextRole(subject, theme::TextRole::secondary);
    texts->addWidget(subject);
    layout->addLayout(texts, 1);
    return row;
}

}  // namespace

LinkedAccountsCard::LinkedAccountsCard(RepositoryScope scope,
                                       std::shared_ptr<OnlineAppServices> services,
                                       TelegramLinkOptions linkOptions, QWidget* parent)
    : QFrame(parent),
      scope_(std::move(scope)),
      services_(std::move(services)),
      linkOptions_(std::move(linkOptions)) {
    setObjectName(QStringLiteral("linked-accounts-card"));
    setProperty("variant", QStringLiteral("card"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 8, 16);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    auto* icon = new MaterialIcon(QStringLiteral("link"), 24, this);
    icon->setColour(QColor::fromRgba(theme::kPrimary));
    header->addWidget(icon);
    auto* title =
        new QLabel(i18n::tr(QStringLiteral("settings.sections.linked_accounts.title")), this);
    QFont font = title->font();
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    title->setWordWrap(true);
    header->addWidget(title, 1);
    reload_ =
        makeIconButton(QStringLiteral("refresh"), i18n::tr(QStringLiteral("common.retry")), this);
    reload_->setObjectName(QStringLiteral("refresh-linked-accounts"));
    connect(reload_, &QToolButton::clicked, this, [this] { refresh(); });
    header->addWidget(reload_);
    layout->addLayout(header);
    // No answer exists yet, so this first pass draws the spinner. The request itself waits for
    // showEvent(), so a card that is never shown asks for nothing.
    render();
}

void LinkedAccountsCard::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Showing the card again keeps the list it has; only the first showing fetches by itself.
    if (started_) return;
    started_ = true;
    refresh();
}

QCoro::Task<void> LinkedAccountsCard::refresh() {
    QPointer<LinkedAccountsCard> self(this);
    // This copy keeps the services alive until the request ends, even if the card is destroyed
    // first.
    std::shared_ptr<OnlineAppServices> services = services_;
    // The list or the failure on screen stays while the refresh runs.
    std::optional<QList<OnlineProviderIdentity>> providers;
    try {
        providers = co_await services->getLinkedProviders(scope_);
    } catch (const std::exception&) {
        providers.reset();
    }
    if (!self) co_return;
    if (providers) {
        // A success also clears an earlier failure. After a failure the old list stays in
        // providers_, yet it is not drawn, because fill() looks at failed_ first.
        providers_ = std::move(providers);
        failed_ = false;
    } else {
        failed_ = true;
    }
    render();
}

QCoro::Task<void> LinkedAccountsCard::link() {
    QPointer<LinkedAccountsCard> self(this);
    const bool linked = co_await showTelegramLinkDialog(this, scope_, services_, linkOptions_);
    // A dialog closed without linking changes nothing, so the list is fetched again only after a
    // success. That fetch brings in the new Telegram row and removes the link button.
    if (!self || !linked) co_return;
    co_await self->refresh();
}

void LinkedAccountsCard::render() {
    if (content_) {
        // The old content is hidden at once so that it never appears beside the new one, but
        // deleted later: render() can be reached from a click on a button inside it, whose handler
        // may still be running.
        content_->hide();
        content_->deleteLater();
    }
    // content_ must point to the new widget before fill() runs, as fill() lays out and parents
    // everything on it.
    content_ = new QWidget(this);
    layout()->addWidget(content_);
    fill();
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    content_->show();
    // Made anew with each answer: Tab reaches it under the card's title, not after the screen.
    tab_order::chain(QList<QWidget*>{reload_} + tab_order::stopsIn(content_));
}

void LinkedAccountsCard::fill() {
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(4);
    // The order of the checks matters: a failure comes first since an older list may still be
    // stored, then the case of no answer yet, then the list.
    if (failed_) {
        QPushButton* retry =
            makeButton(ButtonStyle::text, i18n::tr(QStringLiteral("common.retry")), content_);
        retry->setObjectName(QStringLiteral("linked-accounts-retry"));
        retry->setIcon(
            material_icons::icon(QStringLiteral("refresh"), QColor::fromRgba(theme::kPrimary)));
        connect(retry, &QPushButton::clicked, this, [this] { refresh(); });
        layout->addWidget(retry, 0, Qt::AlignLeft);
        return;
    }
    // No value means that no list has arrived, which differs from an empty list: that one skips
    // the spinner, adds no rows and goes on to the link button.
    if (!providers_) {
        auto* spinner = new Spinner(20, content_);
        layout->addWidget(spinner, 0, Qt::AlignHCenter);
        return;
    }
    bool hasTelegram = false;
    for (const OnlineProviderIdentity& identity : *providers_) {
        layout->addWidget(providerRow(identity, content_));
        hasTelegram = hasTelegram || identity.isTelegram();
    }
    // The button is offered only while no row is a Telegram one: with just an email identity it
    // appears, with email and Telegram it does not.
    if (hasTelegram) return;
    // The label wraps in the narrowest window rather than push the card past its edge.
    QPushButton* add = makeWrappingButton(
        ButtonStyle::tonal,
        i18n::tr(QStringLiteral("settings.sections.linked_accounts.link_telegram")), content_);
    add->setObjectName(QStringLiteral("link-telegram-account"));
    add->setIcon(
        material_icons::icon(QStringLiteral("add_link"), QColor::fromRgba(theme::kOnTonal)));
    connect(add, &QPushButton::clicked, this, [this] { link(); });
    layout->addWidget(add, 0, Qt::AlignLeft);
}

}  // namespace vellumby
