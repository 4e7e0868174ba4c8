/*
 * Signs the user in, asks for explicit consent and then runs a transfer action for the account,
 * all in a page laid over the whole window. showPersonalTransfer() builds the page, pushes it onto
 * a navigator of its own and waits for the answer: true after a completed transfer, false after a
 * cancel. The page leaves the sign-in step for the confirmation step once accountId_ is set. From
 * then on its handlers change only a few state members (accepted_, running_, failed_, done_) and
 * call render(), which derives the widgets from them. While the transfer runs, and from its
 * success until the page closes, the controls stay off.
 */
#include "ui/auth/personal_transfer_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/network/http_online_authenticator.h"
#include "data/sync/drift_personal_replacement_transfer.h"
#include "data/sync/personal_transfer_access.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/errors.h"
#include "widgets/app_bar.h"
#include "widgets/breaking_label.h"
#include "widgets/buttons.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/window_overlay.h"

namespace vellumby {

namespace {

Q_LOGGING_CATEGORY(transferPageLog, "vellumby.personal_transfer_page")

constexpr int kTransferMaxContentWidth = 600;

// A click on the warning's text ticks the box beside it.
class ClickForwarder : public QObject {
public:
    // Holds the box without owning it. The filter belongs to the label, and the label sits in the
    // same row as the box, so all three go together.
    ClickForwarder(QCheckBox* box, QObject* parent) : QObject(parent), box_(box) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // click() acts like the user's own click: it flips the tick and emits toggled, which is
        // how the page learns of the consent.
        if (event->type() == QEvent::MouseButtonRelease && box_->isEnabled()) box_->click();
        return QObject::eventFilter(watched, event);
    }

private:
    QCheckBox* box_;
};

// A page stack of its own laid over the whole window: the transfer page is a full-window page
// above the mode root, whatever the root shows.
class WindowRoute : public WindowOverlay {
public:
    // The navigator is a child of the route and is deleted with it, together with the pages it
    // holds.
    explicit WindowRoute(QWidget* context)
        : WindowOverlay(context), navigator(new Navigator(this)) {
        setObjectName(QStringLiteral("personal-transfer-route"));
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        // An empty page forms the bottom of the stack, so that the transfer page is pushed on top
        // of something and can be popped again with an answer.
        navigator->setRoot(new QWidget());
        place();
        show();
        raise();
    }

    Navigator* navigator;

    // Takes the route off the window; the keyboard goes back to `previous` (where it was when
    // the route opened) while that still shows.
    void leave(QWidget* previous) {
        // Asked before hide(), because Qt takes the focus away from a hidden widget and the answer
        // would then be lost.
        const bool hadFocus = isAncestorOf(QApplication::focusWidget());
        hide();
        // Focus that is nowhere is restored too, but a widget outside the route that already holds
        // it keeps it.
        if (hadFocus || !QApplication::focusWidget()) giveFocusBack(previous);
        // Deletion waits for the event loop, since code of the navigator or the page may still be
        // on the call stack when the answer arrives.
        deleteLater();
    }

protected:
    void placeIn(const QRect& area) override { setGeometry(area); }
};

}  // namespace

// Builds both steps with empty texts. The retranslate() at the end fills them in and, through
// render(), shows the sign-in step, as no account is known yet. Every widget that those two
// methods touch must exist before that call.
PersonalTransferPage::PersonalTransferPage(std::shared_ptr<OnlineAuthenticator> authenticator,
                                           TransferAction transferAction, LoginTimings timings,
                                           RepositoryLoginPage::UrlLauncher launchUrl,
                                           QWidget* parent)
    : QWidget(parent),
      authenticator_(std::move(authenticator)),
      transferAction_(std::move(transferAction)),
      steps_(new QStackedWidget(this)) {
    // The checks read the members, because the parameters have already been moved from.
    if (!authenticator_)
        throw ArgumentError(QStringLiteral("authenticator"), QStringLiteral("is missing"));
    // An empty action is refused here rather than after the user has signed in and agreed.
    if (!transferAction_)
        throw ArgumentError(QStringLiteral("transferAction"), QStringLiteral("is missing"));
    setObjectName(QStringLiteral("personal-transfer-page"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(steps_);

    // The sign-in step: the sign-in page with its own app bar, over this page's authenticator.
    QPointer<PersonalTransferPage> self(this);
    // Both callbacks hold a guarded pointer instead of `this`, so one that comes after the page is
    // gone does nothing.
    login_ = new RepositoryLoginPage(
        authenticator_,
        [self](QString accountId) -> QCoro::Task<void> {
            if (self) self->confirmAccount(accountId);
            co_return;
        },
        [self]() -> QCoro::Task<void> {
            if (self) self->close(false);
            co_return;
        },
        false, timings, std::move(launchUrl), steps_);
    steps_->addWidget(login_);

    // The confirmation step.
    confirmation_ = new QWidget(steps_);
    confirmation_->setObjectName(QStringLiteral("personal-transfer-confirmation"));
    auto* step = new QVBoxLayout(confirmation_);
    step->setContentsMargins(0, 0, 0, 0);
    step->setSpacing(0);
    bar_ = new AppBar(QString(), confirmation_);
    step->addWidget(bar_);

    auto* scroll = new QScrollArea(confirmation_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its controls take the keyboard; the area itself is no stop of Tab that shows nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* viewport = new QWidget();
    scroll->setWidget(viewport);
    step->addWidget(scroll, 1);
    auto* content = new QWidget(viewport);
    content->setMaximumWidth(kTransferMaxContentWidth);
    auto* centred = new QHBoxLayout(viewport);
    centred->setContentsMargins(24, 24, 24, 24);
    centred->addStretch(1);
    // In a viewport 1000 wide the margins leave 952: the content stops at its maximum of 600 and
    // the stretches share the other 352, 176 on each side. In a narrow one the factor 100 against
    // 1 and 1 gives the content nearly the whole width.
    centred->addWidget(content, 100, Qt::AlignTop);
    centred->addStretch(1);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    accountLabel_ = new QLabel(content);
    accountLabel_->setWordWrap(true);
    theme::setTextRole(accountLabel_, theme::TextRole::secondary);
    account_ = new BreakingLabel(QString(), content);
    account_->setObjectName(QStringLiteral("transfer-account"));
    QFont accountFont = account_->font();
    accountFont.setBold(true);
    account_->setFont(accountFont);
    warning_ = new QLabel(content);
    warning_->setWordWrap(true);

    auto* acceptRow = new QWidget(content);
    auto* acceptLayout = new QHBoxLayout(acceptRow);
    acceptLayout->setContentsMargins(0, 0, 0, 0);
    acceptLayout->setSpacing(12);
    accept_ = new QCheckBox(acceptRow);
    accept_->setObjectName(QStringLiteral("accept-personal-replacement"));
    acceptText_ = new QLabel(acceptRow);
    acceptText_->setWordWrap(true);
    acceptText_->installEventFilter(new ClickForwarder(accept_, acceptText_));
    acceptLayout->addWidget(accept_, 0, Qt::AlignTop);
    acceptLayout->addWidget(acceptText_, 1);
    connect(accept_, &QCheckBox::toggled, this, [this](bool on) { setAccepted(on); });

    error_ = new QLabel(content);
    error_->setObjectName(QStringLiteral("transfer-error"));
    error_->setWordWrap(true);
    theme::setTextRole(error_, theme::TextRole::error);

    progress_ = new QWidget(content);
    auto* progressLayout = new QVBoxLayout(progress_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(8);
    progressBar_ = new QProgressBar(progress_);
    // A range of 0 to 0 turns the bar into a busy indicator, as the action reports no progress.
    progressBar_->setRange(0, 0);
    progressBar_->setTextVisible(false);
    progressBar_->setMaximumHeight(4);
    pending_ = new QLabel(progress_);
    pending_->setWordWrap(true);
    theme::setTextRole(pending_, theme::TextRole::secondary);
    progressLayout->addWidget(progressBar_);
    progressLayout->addWidget(pending_);

    // The buttons' texts wrap in a narrow window rather than widening the column past it.
    confirm_ = makeWrappingButton(ButtonStyle::filled, QString(), content);
    confirm_->setObjectName(QStringLiteral("confirm-personal-replacement"));
    confirm_->setMinimumHeight(48);
    cancel_ = makeWrappingButton(ButtonStyle::text, QString(), content);
    cancel_->setObjectName(QStringLiteral("cancel-personal-replacement"));
    // Nobody awaits the returned task, so transfer() has to deal with the action's failures
    // itself.
    connect(confirm_, &QPushButton::clicked, this, [this] { transfer(); });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (!running_) close(false);
    });

    for (QWidget* widget :
         {static_cast<QWidget*>(accountLabel_), static_cast<QWidget*>(account_),
          static_cast<QWidget*>(warning_), acceptRow, static_cast<QWidget*>(error_), progress_,
          static_cast<QWidget*>(confirm_)})
        column->addWidget(widget);
    // Added apart from the others because of its alignment: it keeps its own width in the middle,
    // while they fill the column.
    column->addWidget(cancel_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    steps_->addWidget(confirmation_);

    connect(&translations(), &TranslationService::localeChanged, this,
            &PersonalTransferPage::retranslate);
    retranslate();
}

PersonalTransferPage::~PersonalTransferPage() = default;

void PersonalTransferPage::retranslate() {
    bar_->setTitle(i18n::tr(QStringLiteral("personal_transfer.title")));
    accountLabel_->setText(i18n::tr(QStringLiteral("personal_transfer.account")));
    warning_->setText(i18n::tr(QStringLiteral("personal_transfer.warning")));
    acceptText_->setText(i18n::tr(QStringLiteral("personal_transfer.accept")));
    // The box has no text of its own, so a screen reader needs the neighbouring label's words as
    // its name.
    accept_->setAccessibleName(acceptText_->text());
    error_->setText(i18n::tr(QStringLiteral("personal_transfer.failed")));
    pending_->setText(i18n::tr(QStringLiteral("personal_transfer.pending")));
    cancel_->setText(i18n::tr(QStringLiteral("common.cancel")));
    // The confirm button's text depends on failed_, so render() sets it and has to run after a
    // change of language as well.
    render();
}

void PersonalTransferPage::render() {
    // login_ is still valid here, because confirmAccount() clears it only after setting
    // accountId_.
    if (!accountId_) {
        steps_->setCurrentWidget(login_);
        return;
    }
    steps_->setCurrentWidget(confirmation_);
    account_->setText(*accountId_);
    // done_ counts as busy as well: between success and the delayed close the progress is hidden,
    // yet the user can neither start again nor leave with another answer.
    const bool busy = running_ || done_;
    // The user's back (Esc, the back button, the app bar's arrow) is refused while it runs.
    setProperty("blocksBack", busy);
    const Navigator* navigator = Navigator::of(this);
    bar_->backButton()->setVisible(!busy && navigator && navigator->canPop());
    {
        // Without the blocker a changed tick would emit toggled, and setAccepted() would call
        // render() from inside render().
        const QSignalBlocker quiet(accept_);
        accept_->setChecked(accepted_);
    }
    accept_->setEnabled(!busy);
    error_->setVisible(failed_);
    progress_->setVisible(running_);
    confirm_->setText(i18n::tr(failed_ ? QStringLiteral("common.retry")
                                       : QStringLiteral("personal_transfer.replace")));
    // A failed run leaves accepted_ as it was, so Retry is available at once without a new tick.
    confirm_->setEnabled(!busy && accepted_);
    cancel_->setEnabled(!busy);
}

void PersonalTransferPage::confirmAccount(const QString& accountId) {
    // Set before the sign-in page goes, since render() would otherwise still try to show login_.
    accountId_ = accountId;
    // The sign-in step is over: its timers and polling end with it.
    if (login_) {
        steps_->removeWidget(login_);
        login_->hide();
        // This method is called from the sign-in page's own callback, so that page must outlive
        // the call.
        login_->deleteLater();
        login_ = nullptr;
    }
    render();
}

void PersonalTransferPage::setAccepted(bool accepted) {
    // The consent can't change under a running or finished transfer.
    if (running_ || done_) return;
    accepted_ = accepted;
    render();
}

QCoro::Task<void> PersonalTransferPage::transfer() {
    // Clicks arrive on the UI thread and running_ is set before the first wait, so a second click
    // during a run ends here.
    if (running_ || done_ || !accepted_ || !accountId_) co_return;
    QPointer<PersonalTransferPage> self(this);
    // The controls are off while it runs: the page itself holds the keyboard meanwhile, so that
    // it goes neither to the screens below the page nor nowhere, and Retry takes it back.
    const bool hadKeyboard = isAncestorOf(QApplication::focusWidget());
    // Must come before render(), because Qt moves the focus on from a widget that gets disabled.
    if (hadKeyboard) setFocus(Qt::OtherFocusReason);
    running_ = true;
    failed_ = false;
    render();
    // The action and the account are copied into the coroutine, because the page and its members
    // may be destroyed during the wait.
    const TransferAction action = transferAction_;
    const QString accountId = *accountId_;
    bool completed = false;
    try {
        co_await action(accountId);
        completed = true;
    } catch (const std::exception& error) {
        // The details go to the log only; the user sees the general error text and Retry.
        qCWarning(transferPageLog) << "the transfer failed:" << error.what();
    } catch (...) {
        qCWarning(transferPageLog) << "the transfer failed";
    }
    // The transfer may outlast the page, and from here on members are used again.
    if (!self) co_return;
    running_ = false;
    if (completed) {
        done_ = true;
        render();
        // Closed once the frame without the progress has been drawn.
        QTimer::singleShot(0, this, [this] { close(true); });
    } else {
        failed_ = true;
        render();
        QWidget* focused = QApplication::focusWidget();
        // Comes after render(), since a disabled button can't take the focus. A user who has
        // meanwhile moved the keyboard to another widget keeps it there.
        if (hadKeyboard && (!focused || focused == this)) confirm_->setFocus(Qt::OtherFocusReason);
    }
}

void PersonalTransferPage::close(bool result) {
    // Pops only while this page is on top, so a repeated or late close() can't take another page
    // off the stack.
    if (Navigator* navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
        navigator->pop(result);
}

// Returns no value when the context is already gone or the page went without an answer.
QCoro::Task<std::optional<bool>> showPersonalTransfer(QPointer<QWidget> context,
                                                      PersonalTransferAccess access,
                                                      LoginTimings timings,
                                                      RepositoryLoginPage::UrlLauncher launchUrl) {
    std::optional<bool> result;
    // A handler can't contain co_await, so the exception is kept here until access.close has been
    // awaited.
    std::exception_ptr failure;
    try {
        if (context) {
            auto* page = new PersonalTransferPage(access.authenticator, access.transfer, timings,
                                                  std::move(launchUrl));
            // Noted before the route opens and takes the keyboard; guarded, as that widget may be
            // gone by the time the route closes.
            const QPointer<QWidget> previousFocus = QApplication::focusWidget();
            // Guarded because the route may be destroyed along with its window while the answer is
            // awaited.
            QPointer<WindowRoute> route = new WindowRoute(context);
            const QVariant answer = co_await route->navigator->push(page);
            if (route) route->leave(previousFocus);
            if (answer.isValid()) result = answer.toBool();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after an answer, a failure or a missing context alike, so the access is closed in
    // each case before the caller hears of the outcome.
    const auto close = access.close;
    if (close) co_await close();
    if (failure) std::rethrow_exception(failure);
    // A move that completed with a copy made before the user wrote on in the profile: those
    // writes stayed there, and the user is told so.
    if (result == true && context && access.replacement &&
        access.replacement->laterWritesLeftInProfile())
        showSnackBar(context, {i18n::tr(QStringLiteral("personal_transfer.later_writes_kept"))});
    co_return result;
}

}  // namespace vellumby
