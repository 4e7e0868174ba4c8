/*
 * Runs the linking of a Telegram account as a small state machine inside a dialog. generate()
 * fetches a code and starts the poll timer; each tick calls check(), which asks the server about
 * that code and stops the timer once the code is linked, expired or refused. Both are coroutines
 * that change the shared flags, challenge_ and linkError_, from which render() derives what is
 * visible. The dialog can be destroyed while a request is out, so they look at a QPointer to it
 * after the wait before touching a member.
 */
#include "ui/settings/telegram_link_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "config/server_config.h"
#include "platform/url_launcher.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/errors.h"
#include "widgets/buttons.h"
#include "widgets/flow_layout.h"
#include "widgets/material_icon.h"
#include "widgets/spinner.h"

namespace vellumby {

namespace {

// The app's own Error carries a message of its own; for other exceptions the text is what(), read
// as UTF-8.
QString failureText(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const Error*>(&failure)) return error->message();
    return QString::fromUtf8(failure.what());
}

}  // namespace

TelegramLinkDialog::TelegramLinkDialog(QWidget* context, RepositoryScope scope,
                                       std::shared_ptr<OnlineAppServices> services,
                                       TelegramLinkOptions options)
    : Dialog(context, i18n::tr(QStringLiteral("settings.sections.linked_accounts.link_telegram"))),
      scope_(std::move(scope)),
      services_(std::move(services)),
      options_(std::move(options)) {
    setObjectName(QStringLiteral("telegram-link-dialog"));
    setDismissible(false);
    // Both defaults are filled in once here, so check() and openBot() use the clock and the
    // launcher without testing for null.
    if (!options_.clock) options_.clock = std::make_shared<SystemClock>();
    if (!options_.launch) options_.launch = launchExternalUrl;
    poll_ = new QTimer(this);
    poll_->setInterval(options_.pollInterval);
    // The timer repeats but is not started here: there is no code to ask about until generate()
    // has one.
    connect(poll_, &QTimer::timeout, this, [this] { check(); });

    auto* content = new QWidget(card());
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    spinner_ = new Spinner(32, content);
    layout->addWidget(spinner_, 0, Qt::AlignHCenter);

    success_ = new QWidget(content);
    success_->setObjectName(QStringLiteral("telegram-link-success"));
    auto* successLayout = new QVBoxLayout(success_);
    successLayout->setContentsMargins(0, 0, 0, 0);
    auto* check = new MaterialIcon(QStringLiteral("check_circle"), 64, success_);
    check->setColour(QColor::fromRgba(theme::kSuccess));
    successLayout->addWidget(check, 0, Qt::AlignHCenter);
    auto* successText = new QLabel(
        i18n::tr(QStringLiteral("settings.sections.linked_accounts.link_success")), success_);
    successText->setWordWrap(true);
    successText->setAlignment(Qt::AlignCenter);
    successLayout->addWidget(successText);
    layout->addWidget(success_);

    waitingView_ = new QWidget(content);
    auto* waitingLayout = new QVBoxLayout(waitingView_);
    waitingLayout->setContentsMargins(0, 0, 0, 0);
    waitingLayout->setSpacing(8);
    auto* instruction = new QLabel(
        i18n::tr(QStringLiteral("settings.sections.linked_accounts.link_code_instruction")),
        waitingView_);
    instruction->setWordWrap(true);
    instruction->setAlignment(Qt::AlignCenter);
    waitingLayout->addWidget(instruction);
    code_ = new QLabel(waitingView_);
    code_->setObjectName(QStringLiteral("telegram-link-code"));
    code_->setAlignment(Qt::AlignCenter);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont codeFont = code_->font();
    codeFont.setPixelSize(32);
    codeFont.setBold(true);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    code_->setFont(codeFont);
    waitingLayout->addWidget(code_);
    // Side by side in the middle; in a narrow card the second goes under the first.
    auto* buttonRow = new QWidget(waitingView_);
    auto* buttons = new FlowLayout(buttonRow, 8, 4);
    buttons->setRowAlignment(Qt::AlignHCenter);
    QPushButton* copyButton = makeWrappingButton(
        ButtonStyle::text, i18n::tr(QStringLiteral("common.copy")), waitingView_);
    copyButton->setObjectName(QStringLiteral("telegram-link-copy"));
    copyButton->setIcon(
        material_icons::icon(QStringLiteral("content_copy"), QColor::fromRgba(theme::kPrimary)));
    connect(copyButton, &QPushButton::clicked, this, &TelegramLinkDialog::copy);
    buttons->addWidget(copyButton);
    QPushButton* bot = makeWrappingButton(
        ButtonStyle::text, i18n::tr(QStringLiteral("login.open_telegram_bot")), waitingView_);
    bot->setObjectName(QStringLiteral("telegram-link-open-bot"));
    connect(bot, &QPushButton::clicked, this, &TelegramLinkDialog::openBot);
    buttons->addWidget(bot);
    waitingLayout->addWidget(buttonRow);
    progress_ = new QProgressBar(waitingView_);
    // An equal minimum and maximum of 0 makes QProgressBar show a busy animation instead of a
    // percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    waitingLayout->addWidget(progress_);
    waiting_ = new QLabel(i18n::tr(QStringLiteral("settings.sections.linked_accounts.waiting")),
                          waitingView_);
    waiting_->setAlignment(Qt::AlignCenter);
    waiting_->setWordWrap(true);
    waitingLayout->addWidget(waiting_);
    error_ = new QLabel(waitingView_);
    error_->setObjectName(QStringLiteral("telegram-link-error"));
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignCenter);
    theme::setTextRole(error_, theme::TextRole::error);
    waitingLayout->addWidget(error_);
    layout->addWidget(waitingView_);
    body()->addWidget(content);

    retry_ = addButton(i18n::tr(QStringLiteral("common.retry")), QVariant());
    retry_->setObjectName(QStringLiteral("telegram-link-retry"));
    // Retry starts over inside the dialog instead of answering.
    retry_->disconnect(card());
    connect(retry_, &QPushButton::clicked, this, [this] { generate(); });
    QPushButton* close = addButton(i18n::tr(QStringLiteral("common.close")), QVariant());
    close->setObjectName(QStringLiteral("telegram-link-close"));
    close->disconnect(card());
    // linked_ is read at the click, not when the button is made, so the answer is true if the link
    // was confirmed in between.
    connect(close, &QPushButton::clicked, this, [this] { finish(linked_); });
    render();
}

QString TelegramLinkDialog::errorText() const {
    if (!linkError_) return {};
    return linkError_->kind == LinkError::Kind::expired
               ? i18n::tr(QStringLiteral("settings.sections.linked_accounts.code_expired"))
               : linkError_->text;
}

// Derives the whole view from the state, so callers change members first and then call this.
// Loading hides both views; after it, linked_ picks success or waiting. For example, with an
// expired code and linked_ false the waiting view stays with the code, the progress bar and
// waiting line go, and the error line and the retry button appear.
void TelegramLinkDialog::render() {
    spinner_->setVisible(loading_);
    success_->setVisible(!loading_ && linked_);
    waitingView_->setVisible(!loading_ && !linked_);
    code_->setText(challenge_ ? challenge_->code : QString());
    progress_->setVisible(!linkError_);
    waiting_->setVisible(!linkError_);
    error_->setVisible(bool(linkError_));
    error_->setText(errorText());
    retry_->setVisible(linkError_ && !linked_);
}

void TelegramLinkDialog::setError(LinkError error) {
    linkError_ = std::move(error);
    render();
}

QCoro::Task<void> TelegramLinkDialog::generate() {
    QPointer<TelegramLinkDialog> self(this);
    // Polling stops before the request, so that the timer asks nothing about the old code while a
    // new one is on its way.
    poll_->stop();
    loading_ = true;
    linkError_.reset();
    linked_ = false;
    render();
    // The local pointer keeps the services alive for the length of the request even if the dialog,
    // and services_ with it, is destroyed meanwhile.
    std::shared_ptr<OnlineAppServices> services = services_;
    std::optional<TelegramLinkChallenge> challenge;
    std::optional<QString> failure;
    try {
        challenge = co_await services->generateTelegramLinkCode(scope_);
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    if (!self) co_return;
    loading_ = false;
    if (failure) {
        setError({LinkError::Kind::text, *failure});
        co_return;
    }
    challenge_ = challenge;
    render();
    poll_->start();
    // The first check runs at once; the timer alone would leave it a full interval later, 2000 ms
    // by default.
    check();
}

QCoro::Task<void> TelegramLinkDialog::check() {
    // checking_ allows one request at a time. If an answer takes 5 seconds with a 2-second
    // interval, the ticks at 2 and 4 seconds return here.
    if (!challenge_ || checking_ || linked_) co_return;
    // A code counts as expired from the very instant of its expiry: with expiresAt equal to now()
    // the comparison is false and the server is not asked.
    if (!(challenge_->expiresAt > options_.clock->now())) {
        poll_->stop();
        setError({LinkError::Kind::expired, {}});
        co_return;
    }
    QPointer<TelegramLinkDialog> self(this);
    checking_ = true;
    std::shared_ptr<OnlineAppServices> services = services_;
    // Copied because generate() can put another challenge in place during the wait; the copy is
    // compared with it afterwards.
    const QString code = challenge_->code;
    std::optional<TelegramLinkStatus> status;
    std::optional<QString> failure;
    try {
        status = co_await services->checkTelegramLinkCode(scope_, code);
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    if (!self) co_return;
    // Cleared before the tests below, or a result they discard would leave checking_ set and block
    // each later check.
    checking_ = false;
    // A result that arrives after the link was confirmed, or for a code that was replaced,
    // changes nothing.
    if (linked_ || !challenge_ || challenge_->code != code) co_return;
    if (failure) {
        // Polling goes on, so a later confirmation still ends in success.
        setError({LinkError::Kind::text, *failure});
        co_return;
    }
    switch (status->state) {
        case TelegramLinkState::pending:
            break;
        case TelegramLinkState::linked:
            poll_->stop();
            linked_ = true;
            // An error left by an earlier failed check goes too, so errorText() is empty once the
            // account is linked.
            linkError_.reset();
            render();
            break;
        case TelegramLinkState::expired:
            // The timer stays off for an expired or refused code until generate(), which the retry
            // button calls, starts it again.
            poll_->stop();
            setError({LinkError::Kind::expired, {}});
            break;
        case TelegramLinkState::failed:
            poll_->stop();
            setError({LinkError::Kind::text,
                      status->message.value_or(i18n::tr(QStringLiteral("common.error")))});
            break;
    }
}

void TelegramLinkDialog::copy() {
    if (challenge_ && !challenge_->code.isEmpty()) {
        QGuiApplication::clipboard()->setText(challenge_->code);
    }
}

// An exception from the launcher counts the same as a false return. The failure goes to the shared
// error line without stopping the timer, so a link confirmed by other means is still noticed.
void TelegramLinkDialog::openBot() {
    bool opened = false;
    try {
        opened = options_.launch(server_config::telegramBotUri().toString());
    } catch (const std::exception&) {
        opened = false;
    }
    if (!opened) {
        setError({LinkError::Kind::text,
                  i18n::tr(QStringLiteral("settings.snackbar.link_open_failed"))});
    }
}

QCoro::Task<bool> showTelegramLinkDialog(QWidget* context, RepositoryScope scope,
                                         std::shared_ptr<OnlineAppServices> services,
                                         TelegramLinkOptions options) {
    auto* dialog =
        new TelegramLinkDialog(context, std::move(scope), std::move(services), std::move(options));
    // The task is not awaited: QCoro starts it at once and it runs on while run() waits for the
    // answer.
    dialog->generate();
    const QVariant answer = co_await dialog->run();
    co_return answer.toBool();
}

}  // namespace vellumby
