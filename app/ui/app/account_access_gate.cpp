/*
 * Builds one set of widgets and fills them again on each setState call, which turns the session
 * and the sync phase into two independent flags. loading_ selects the icon, the message and the
 * spinner; signIn_ selects the button's text and what a click runs. A renewal that is due during
 * the first download therefore shows the loading notice with a sign-in button.
 */
#include "ui/app/account_access_gate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/buttons.h"
#include "widgets/material_icon.h"
#include "widgets/spinner.h"

namespace vellumby {

AccountAccessGate::AccountAccessGate(std::function<void()> onSignIn, std::function<void()> onRetry,
                                     QWidget* parent)
    : QWidget(parent),
      onSignIn_(std::move(onSignIn)),
      onRetry_(std::move(onRetry)),
      icon_(new MaterialIcon(QStringLiteral("cloud_off"), 56, this)),
      message_(new QLabel(this)),
      spinner_(new Spinner(32, this)),
      action_(makeButton(ButtonStyle::tonal, QString(), this)) {
    setObjectName(QStringLiteral("account-access-gate"));
    icon_->setColour(QColor::fromRgba(theme::kSecondaryText));
    message_->setObjectName(QStringLiteral("account-access-message"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setMaximumWidth(440);
    action_->setObjectName(QStringLiteral("account-access-action"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addStretch(1);
    layout->addWidget(icon_, 0, Qt::AlignHCenter);
    // The message wraps within at most 440 pixels, centred.
    auto* messageRow = new QHBoxLayout();
    messageRow->addStretch(1);
    messageRow->addWidget(message_, 100);
    messageRow->addStretch(1);
    layout->addLayout(messageRow);
    layout->addWidget(spinner_, 0, Qt::AlignHCenter);
    layout->addWidget(action_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // The callback is chosen at the click, from the flag that also set the button's text, so
    // setState never has to reconnect anything. An empty callback makes the click do nothing.
    connect(action_, &QPushButton::clicked, this, [this] {
        const std::function<void()>& action = signIn_ ? onSignIn_ : onRetry_;
        if (action) action();
    });
    // Gives the widgets their first content: with these values both flags are false, so the gate
    // starts with the blocked message and a retry button.
    setState(AuthStatus::unknown, SyncStatus(SyncPhase::idle));
}

void AccountAccessGate::setState(AuthStatus auth, const SyncStatus& sync) {
    loading_ = sync.phase() == SyncPhase::bootstrapping;
    signIn_ = auth == AuthStatus::required;
    icon_->setName(loading_ ? QStringLiteral("cloud_download") : QStringLiteral("cloud_off"));
    message_->setText(i18n::tr(loading_ ? QStringLiteral("repository_ui.bootstrap_loading")
                                        : QStringLiteral("repository_ui.bootstrap_blocked")));
    spinner_->setVisible(loading_);
    action_->setText(i18n::tr(signIn_ ? QStringLiteral("user_errors.actions.sign_in")
                                      : QStringLiteral("common.retry")));
}

}  // namespace vellumby
