/*
 * Shows who takes part in one shared page and lets its owner change that through the repository.
 * The constructor builds the fixed frame; after that state lives in members_, invite_,
 * inviteExpiresAt_, error_ and busy_, and render() rebuilds the member rows and the invite part
 * from it. Adding, removing, generating and revoking each pass an action to runChange(), which
 * brackets it with a busy render and a final one and reads the members again. The dialog can be
 * deleted while a request is pending, so its coroutines hold it by QPointer and test that after a
 * wait before touching a field.
 */
#include "ui/shared_pages/shared_page_share_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include "domain/shared_pages/shared_pages_exception.h"
#include "domain/shared_pages/shared_pages_repository.h"
#include "ui/app/tab_host_common.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/clock.h"
#include "utils/date_formatter.h"
#include "widgets/buttons.h"
#include "widgets/confirm_dialog.h"
#include "widgets/elided_line_label.h"
#include "widgets/material_icon.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/tab_order.h"

namespace vellumby {

namespace {

QString shareDialogText(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// The first character (grapheme cluster) of `text`, upper-cased.
QString initial(const QString& text) {
    // Cutting at a grapheme boundary keeps a surrogate pair or a letter with its combining marks
    // whole, which left(1) would split. Without a boundary past 0, as for empty text, the whole
    // text is used. An id starting with "b2" gives "B".
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const int end = finder.toNextBoundary();
    return (end > 0 ? text.left(end) : text).toUpper();
}

// A member is named by the account's id: what cannot be one (an e-mail address, a name) is
// told without asking the server.
bool looksLikeAccountId(const QString& text) { return !QUuid::fromString(text).isNull(); }

// The refusals of an added member with texts of their own.
std::optional<QString> addMemberFailureText(const std::exception& failure) {
    const auto* shared = dynamic_cast<const SharedPagesException*>(&failure);
    // Another kind of exception has no code to look at; the empty result makes runChange() fall
    // back to userErrorMessage().
    if (!shared) return std::nullopt;
    if (shared->code() == QLatin1String("already_member"))
        return shareDialogText("shared.share.errors.already_member");
    // The server can still refuse an id that has the right form. The user then reads the same text
    // as when addMember() turns the input down itself.
    if (shared->code() == QLatin1String("validation_error"))
        return shareDialogText("shared.share.errors.not_an_account");
    return std::nullopt;
}

// Empties a layout so that it can be filled again. Only direct items are visited: a member row is
// one widget and takes its inner layouts and labels with it, and a spacing item has no widget and
// is just deleted.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Out of the tree at once (searches no longer find it), deleted once the event that
        // may have come from it has ended.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // orderTabs() and the focus step in renderInvite() look for buttons with
            // findChildren(); a widget still parented here would be found beside its replacement
            // until the deferred deletion runs.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands the item over to the caller. Deleting it leaves the widget alone, which
        // has its own deferred deletion above.
        delete item;
    }
}

}  // namespace

// Builds the parts that last as long as the dialog. The account field, add button and invite box
// exist for the page's owner only and stay null for others, so code using them must check
// isOwner() or the pointer first. inviteExpiresAt_ reads page_, not the moved-from parameter,
// which works because page_ is declared before it.
SharedPageShareDialog::SharedPageShareDialog(QWidget* context, SharedPageRecord page,
                                             std::shared_ptr<SharedPagesRepository> repository,
                                             std::shared_ptr<Clock> clock)
    : Dialog(context, shareDialogText("shared.share.title")),
      page_(std::move(page)),
      repository_(std::move(repository)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      inviteExpiresAt_(page_.activeInviteExpiresAt) {
    setObjectName(QStringLiteral("shared-page-share-dialog"));
    titleClose_ = makeIconButton(QStringLiteral("close"), shareDialogText("common.close"));
    titleClose_->setObjectName(QStringLiteral("shared-share-title-close"));
    connect(titleClose_, &QToolButton::clicked, this, [this] { finish(QVariant()); });
    card()->addTitleAction(titleClose_);
    auto* content = new QWidget();
    content->setMaximumWidth(460);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    errorLabel_ = new QLabel();
    errorLabel_->setObjectName(QStringLiteral("shared-share-error"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setContentsMargins(0, 0, 0, 12);
    theme::setTextRole(errorLabel_, theme::TextRole::error);
    column->addWidget(errorLabel_);
    membersBox_ = new QWidget();
    membersLayout_ = new QVBoxLayout(membersBox_);
    membersLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(membersBox_);
    if (page_.isOwner()) {
        column->addSpacing(18);
        auto* row = new QHBoxLayout();
        account_ = new QLineEdit();
        account_->setObjectName(QStringLiteral("shared-member-account-field"));
        account_->setPlaceholderText(shareDialogText("shared.share.account_id"));
        connect(account_, &QLineEdit::returnPressed, this, [this] { addMember(); });
        // What the user changes takes the explanation of the last refusal away.
        connect(account_, &QLineEdit::textEdited, this, [this] {
            // textEdited comes from the user's typing, not from clear() or setText(). The label is
            // hidden directly instead of through render(), so that a key press doesn't rebuild the
            // rows and the invite.
            if (!error_ || busy_) return;
            error_.reset();
            errorLabel_->setVisible(false);
        });
        row->addWidget(account_, 1);
        add_ = makeIconButton(QStringLiteral("person_add"),
                              shareDialogText("shared.share.add_member"));
        add_->setObjectName(QStringLiteral("shared-member-add-button"));
        connect(add_, &QToolButton::clicked, this, [this] { addMember(); });
        row->addWidget(add_);
        column->addLayout(row);
        column->addSpacing(18);
        inviteBox_ = new QWidget();
        inviteLayout_ = new QVBoxLayout(inviteBox_);
        inviteLayout_->setContentsMargins(0, 0, 0, 0);
        column->addWidget(inviteBox_);
    }
    body()->addWidget(content);
    close_ = addButton(shareDialogText("common.close"), QVariant());
    close_->setObjectName(QStringLiteral("shared-share-close"));
    // Needs every widget above, since orderTabs() chains both close buttons too. busy_ starts as
    // true and members_ as empty, so this first pass shows the spinner and disabled change
    // buttons.
    render();
}

// Ends the busy state the dialog is created with. For an owner the page is read again first, so
// the invite's expiry comes from the repository and not from the record the dialog was opened
// with.
QCoro::Task<void> SharedPageShareDialog::start() {
    QPointer<SharedPageShareDialog> self(this);
    busy_ = true;
    render();
    // These copies live in the coroutine's frame and stay usable if the dialog is deleted during
    // the wait.
    const auto repository = repository_;
    const QString pageId = page_.id;
    try {
        if (page_.isOwner()) {
            const auto fresh = co_await repository->getPage(pageId);
            if (!self) co_return;
            // A page that is not found counts as having no invite.
            inviteExpiresAt_ = fresh ? fresh->activeInviteExpiresAt : std::nullopt;
        }
        co_await loadMembers();
    } catch (const std::exception& failure) {
        if (self) error_ = userErrorMessage(failure);
    }
    if (!self) co_return;
    // Must come before render(), which takes the enabled state of the buttons from busy_.
    busy_ = false;
    render();
}

// Leaves rendering to the caller. It catches its own failures: the former list stays, error_ gets
// the usual text, and nothing is thrown on to start() or runChange().
QCoro::Task<void> SharedPageShareDialog::loadMembers() {
    QPointer<SharedPageShareDialog> self(this);
    const auto repository = repository_;
    try {
        auto loaded = co_await repository->members(page_.id);
        if (self) members_ = std::move(loaded);
    } catch (const std::exception& failure) {
        if (self) error_ = userErrorMessage(failure);
    }
}

// The first render disables the buttons that start changes, the last enables them again. If the
// action throws, the members are not read again and the list stays as it was. `explain` sees
// failures of the action only, because loadMembers() handles its own.
QCoro::Task<void> SharedPageShareDialog::runChange(std::function<QCoro::Task<void>()> action,
                                                   FailureText explain) {
    QPointer<SharedPageShareDialog> self(this);
    busy_ = true;
    error_.reset();
    render();
    try {
        co_await action();
        if (self) co_await loadMembers();
    } catch (const std::exception& failure) {
        if (self) {
            std::optional<QString> text = explain ? explain(failure) : std::nullopt;
            error_ = text ? *text : userErrorMessage(failure);
        }
    }
    if (!self) co_return;
    busy_ = false;
    render();
}

QCoro::Task<void> SharedPageShareDialog::addMember() {
    if (!account_) co_return;
    QPointer<SharedPageShareDialog> self(this);
    const QString accountId = account_->text().trimmed();
    // Text that is no UUID, such as "my colleague", is refused here without a request and without
    // becoming busy. Empty text passes this check but ends the action below at once, so
    // runChange() then only clears the error and reads the members again.
    if (!accountId.isEmpty() && !looksLikeAccountId(accountId)) {
        error_ = shareDialogText("shared.share.errors.not_an_account");
        render();
        co_return;
    }
    // A coroutine lambda reads its captures from the closure object, not from its own frame.
    // runChange() takes the function by value and so keeps the closure alive until the action has
    // ended; the same holds for the other actions here.
    std::function<QCoro::Task<void>()> action = [self, accountId]() -> QCoro::Task<void> {
        if (accountId.isEmpty() || !self) co_return;
        const auto repository = self->repository_;
        co_await repository->addMember(self->page_.id, accountId);
        // Reached on success only: after a refusal the typed id stays in the field to be
        // corrected.
        if (self) self->account_->clear();
    };
    co_await runChange(std::move(action), addMemberFailureText);
}

// Takes the id by value, because the row whose button started this is deleted by the first render
// of the change.
QCoro::Task<void> SharedPageShareDialog::removeMember(QString accountId) {
    QPointer<SharedPageShareDialog> self(this);
    const QString message =
        i18n::tr(QStringLiteral("shared.confirm.remove_message"),
                 {{QStringLiteral("name"), accountId}, {QStringLiteral("title"), page_.title}});
    const QString title = shareDialogText("shared.confirm.remove_title");
    const QString actionLabel = shareDialogText("shared.actions.remove");
    const bool confirmed = co_await confirm(this, message, title, actionLabel);
    // The dialog may have gone while the question was open. Until this point nothing is busy or
    // changed.
    if (!confirmed || !self) co_return;
    std::function<QCoro::Task<void>()> action = [self, accountId]() -> QCoro::Task<void> {
        if (!self) co_return;
        const auto repository = self->repository_;
        try {
            co_await repository->removeMember(self->page_.id, accountId);
        } catch (const SharedPagesException& failure) {
            // Removed elsewhere meanwhile: what the user asked for is done; the members are
            // read again.
            if (failure.code() != QLatin1String("member_not_found")) throw;
        }
    };
    co_await runChange(std::move(action));
}

QCoro::Task<void> SharedPageShareDialog::generate() {
    QPointer<SharedPageShareDialog> self(this);
    std::function<QCoro::Task<void>()> action = [self]() -> QCoro::Task<void> {
        if (!self) co_return;
        const auto repository = self->repository_;
        const SharedPageInvite invite = co_await repository->generateInvite(self->page_.id);
        if (!self) co_return;
        // The one place that sets invite_. start() learns the expiry but no code, so a code can be
        // shown and copied only in the dialog that generated it.
        self->invite_ = invite;
        self->inviteExpiresAt_ = invite.expiresAt;
    };
    co_await runChange(std::move(action));
}

QCoro::Task<void> SharedPageShareDialog::confirmRevoke() {
    QPointer<SharedPageShareDialog> self(this);
    const QString message = shareDialogText("shared.share.revoke_message");
    const QString title = shareDialogText("shared.share.revoke_title");
    const QString actionLabel = shareDialogText("shared.share.revoke");
    const bool confirmed = co_await confirm(this, message, title, actionLabel);
    if (!confirmed || !self) co_return;
    std::function<QCoro::Task<void>()> action = [self]() -> QCoro::Task<void> {
        if (!self) co_return;
        const auto repository = self->repository_;
        co_await repository->revokeInvite(self->page_.id);
        if (!self) co_return;
        // Both must go: renderInvite() looks at invite_ first and then at inviteExpiresAt_, and
        // either one left over would still show the revoked invite.
        self->invite_.reset();
        self->inviteExpiresAt_.reset();
    };
    co_await runChange(std::move(action));
}

// Works on local state only, so it doesn't go through runChange() and does nothing without a known
// code.
void SharedPageShareDialog::copyCode() {
    if (!invite_) return;
    QGuiApplication::clipboard()->setText(invite_->code);
    showSnackBar(this, {shareDialogText("shared.share.copied")});
}

void SharedPageShareDialog::render() {
    errorLabel_->setVisible(error_.has_value());
    errorLabel_->setText(error_.value_or(QString()));
    renderMembers();
    if (page_.isOwner()) {
        add_->setEnabled(!busy_);
        renderInvite();
    }
    // Has to be last, since it collects the buttons that the two render steps have just created.
    orderTabs();
}

void SharedPageShareDialog::orderTabs() {
    QList<QWidget*> order{titleClose_};
    // findChildren() returns the buttons in the order their rows were added, which is the order on
    // screen.
    for (QToolButton* remove : membersBox_->findChildren<QToolButton*>()) order << remove;
    if (page_.isOwner()) {
        order << account_ << add_;
        for (QPushButton* button : inviteBox_->findChildren<QPushButton*>()) order << button;
    }
    order << close_;
    tab_order::chain(order);
}

void SharedPageShareDialog::renderMembers() {
    clear(membersLayout_);
    // No list yet means still loading and shows the spinner; a loaded list without participants
    // gets a text below instead.
    if (!members_) {
        membersLayout_->addWidget(new Spinner(), 0, Qt::AlignCenter);
        return;
    }
    int shown = 0;
    for (const SharedPageMember& member : *members_) {
        // The owner gets no row and isn't counted: a list of the owner and two others gives shown
        // = 2, the owner alone gives 0 and the "no participant" text.
        if (member.isOwner()) continue;
        ++shown;
        auto* row = new QWidget();
        row->setObjectName(QStringLiteral("shared-member-") + member.accountId);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 4, 0, 4);
        auto* avatar = new QLabel(initial(member.accountId));
        avatar->setObjectName(QStringLiteral("shared-member-avatar"));
        avatar->setFixedSize(36, 36);
        avatar->setAlignment(Qt::AlignCenter);
        // A radius of 18 is half the fixed size of 36, which makes the square a circle.
        avatar->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 18px;")
                                  .arg(QColor::fromRgb(theme::kTonal).name(),
                                       QColor::fromRgb(theme::kOnTonal).name()));
        layout->addWidget(avatar);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        auto* id = new ElidedLineLabel(member.accountId);
        id->setMinimumWidth(120);
        texts->addWidget(id);
        auto* role = new QLabel(shareDialogText("shared.participant"));
        theme::setTextRole(role, theme::TextRole::secondary);
        texts->addWidget(role);
        layout->addLayout(texts, 1);
        if (page_.isOwner()) {
            auto* remove = makeIconButton(QStringLiteral("person_remove"),
                                          shareDialogText("shared.actions.remove_participant"));
            remove->setObjectName(QStringLiteral("remove-shared-member-") + member.accountId);
            remove->setEnabled(!busy_);
            // Copied for the click handler, since `member` refers into members_, which
            // loadMembers() replaces.
            const QString accountId = member.accountId;
            connect(remove, &QToolButton::clicked, this,
                    [this, accountId] { removeMember(accountId); });
            layout->addWidget(remove);
        }
        membersLayout_->addWidget(row);
    }
    if (shown == 0) {
        auto* none = new QLabel(shareDialogText("shared.share.no_participant"));
        none->setObjectName(QStringLiteral("shared-no-participant"));
        theme::setTextRole(none, theme::TextRole::secondary);
        membersLayout_->addWidget(none);
    }
}

// The invite's buttons wrap their labels in a narrow dialog.
void SharedPageShareDialog::renderInvite() {
    if (QWidget* focused = QApplication::focusWidget();
        focused && inviteBox_->isAncestorOf(focused)) {
        // Kept in the dialog (not passed on to the next control) while the invite is rebuilt.
        keyboardInInvite_ = true;
        card()->setFocus(Qt::OtherFocusReason);
    }
    clear(inviteLayout_);
    // A guard, because the branches below return early and the buttons exist only once one of them
    // has run. Pressing generate renders twice: the busy pass sets keyboardInInvite_ and parks the
    // focus on the card, the final pass moves it to the first enabled button. If the user has
    // focused something else meanwhile, the flag is dropped and the focus left there.
    const auto keepKeyboard = qScopeGuard([this] {
        if (!keyboardInInvite_ || busy_) return;
        keyboardInInvite_ = false;
        if (QApplication::focusWidget() != card()) return;
        for (QPushButton* button : inviteBox_->findChildren<QPushButton*>()) {
            if (button->isEnabled()) {
                button->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    });
    if (invite_) {
        auto* label = new QLabel(shareDialogText("shared.share.code_label"));
        inviteLayout_->addWidget(label);
        inviteLayout_->addSpacing(8);
        auto* code = new QLabel(invite_->code);
        code->setObjectName(QStringLiteral("shared-invite-code"));
        code->setAlignment(Qt::AlignCenter);
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont font = code->font();
        // pixelSize() is -1 for a font set in points, so the unit in use is the one scaled by 1.5.
        // Multiplying first matters in integers: 14 px gives 42 / 2 = 21, while 3 / 2 alone would
        // be 1.
        if (font.pixelSize() > 0)
            font.setPixelSize(font.pixelSize() * 3 / 2);
        else
            font.setPointSizeF(font.pointSizeF() * 1.5);
        font.setWeight(QFont::DemiBold);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
        code->setFont(font);
        inviteLayout_->addWidget(code);
        // Stays enabled while busy, unlike revoke, as copying sends no request.
        auto* copy = makeWrappingButton(ButtonStyle::filled, shareDialogText("shared.share.copy"));
        copy->setObjectName(QStringLiteral("shared-invite-copy"));
        copy->setIcon(material_icons::icon(QStringLiteral("content_copy"),
                                           QColor::fromRgb(theme::kOnPrimary)));
        connect(copy, &QPushButton::clicked, this, [this] { copyCode(); });
        inviteLayout_->addWidget(copy);
        auto* revoke =
            makeWrappingButton(ButtonStyle::text, shareDialogText("shared.share.revoke"));
        revoke->setObjectName(QStringLiteral("shared-invite-revoke"));
        revoke->setEnabled(!busy_);
        connect(revoke, &QPushButton::clicked, this, [this] { confirmRevoke(); });
        inviteLayout_->addWidget(revoke);
        auto* limit = new QLabel(shareDialogText("shared.share.limit"));
        limit->setWordWrap(true);
        limit->setAlignment(Qt::AlignCenter);
        theme::setTextRole(limit, theme::TextRole::secondary);
        inviteLayout_->addWidget(limit);
        return;
    }
    // An invite exists but its code isn't known here, so it can only be revoked. An expiry equal
    // to now counts as over and falls through to the generate button.
    if (inviteExpiresAt_ && *inviteExpiresAt_ > clock_->now()) {
        // Converted before the date is taken, as the day can differ: 22:30 UTC is 00:30 of the
        // next day at UTC+2.
        const QDateTime local = inviteExpiresAt_->toTimeZone(clock_->timeZone());
        const QString date = DateFormatter::formatSkeleton(local.date(), QStringLiteral("yMd"),
                                                           translations().locale()) +
                             QLatin1Char(' ') + DateFormatter::formatTime(local);
        auto* active = new QLabel(i18n::tr(QStringLiteral("shared.share.active_until"),
                                           {{QStringLiteral("date"), date}}));
        active->setObjectName(QStringLiteral("shared-active-invite"));
        inviteLayout_->addWidget(active);
        auto* unavailable = new QLabel(shareDialogText("shared.share.code_unavailable"));
        theme::setTextRole(unavailable, theme::TextRole::secondary);
        inviteLayout_->addWidget(unavailable);
        auto* revoke =
            makeWrappingButton(ButtonStyle::text, shareDialogText("shared.share.revoke"));
        revoke->setObjectName(QStringLiteral("shared-active-invite-revoke"));
        revoke->setEnabled(!busy_);
        connect(revoke, &QPushButton::clicked, this, [this] { confirmRevoke(); });
        inviteLayout_->addWidget(revoke);
        return;
    }
    auto* generateButton =
        makeWrappingButton(ButtonStyle::filled, shareDialogText("shared.share.generate"));
    generateButton->setObjectName(QStringLiteral("shared-invite-generate-button"));
    generateButton->setIcon(
        material_icons::icon(QStringLiteral("link"), QColor::fromRgb(theme::kOnPrimary)));
    generateButton->setEnabled(!busy_);
    connect(generateButton, &QPushButton::clicked, this, [this] { generate(); });
    inviteLayout_->addWidget(generateButton);
}

QCoro::Task<void> showSharedPageShareDialog(QWidget* context, SharedPageRecord page,
                                            std::shared_ptr<SharedPagesRepository> repository) {
    auto* dialog = new SharedPageShareDialog(context, std::move(page), std::move(repository));
    // Not awaited, so that the dialog opens while its data loads. A QCoro task starts at once and
    // runs on after its Task object is dropped.
    dialog->start();
    co_await dialog->run();
}

}  // namespace vellumby
