/*
 * Asks for a page title and keeps the dialog open until the caller's action accepts it.
 * submitTyped hands the typed text to `submit_` and waits; success finishes the dialog, while an
 * exception becomes a message under the field and the user can try again. setBusy and setError
 * hold the visible state between these steps, and `busy_` keeps a second submit from starting
 * while one runs.
 */
#include "ui/pages/page_title_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"
#include "widgets/material_icon.h"
#include "widgets/spinner.h"

namespace vellumby {

QString pageTitleProblemMessage(PageTitleProblem problem) {
    switch (problem) {
        case PageTitleProblem::empty:
            return i18n::tr(QStringLiteral("home.knowledge_base_page.pages.new_page.error_empty"));
        case PageTitleProblem::duplicate:
            return i18n::tr(QStringLiteral("home.knowledge_base_page.pages.new_page.error_exists"));
        case PageTitleProblem::invalidCharacters:
            return i18n::tr(QStringLiteral("repository_ui.page_title_invalid_characters"));
        case PageTitleProblem::invalidPath:
            return i18n::tr(QStringLiteral("repository_ui.page_title_invalid_path"));
        case PageTitleProblem::tooLong:
            return i18n::tr(QStringLiteral("repository_ui.page_title_too_long"));
    }
    // Reached only by a value outside the cases above. setError treats an empty text as no error,
    // so a new problem needs its own case to be visible.
    return {};
}

PageTitleDialog::PageTitleDialog(QWidget* context, const QString& title, const QString& submitLabel,
                                 const QString& initialText, Submit submit)
    : Dialog(context), submit_(std::move(submit)), submitLabel_(submitLabel) {
    setObjectName(QStringLiteral("page-title-dialog"));
    // The title row: a document icon in the accent colour beside the title.
    auto* heading = new QWidget();
    auto* headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->setSpacing(10);
    auto* icon = new MaterialIcon(QStringLiteral("description"), 24);
    icon->setColour(QColor::fromRgb(theme::kPrimary));
    auto* titleLabel = new QLabel(title);
    theme::setTextRole(titleLabel, theme::TextRole::title);
    titleLabel->setWordWrap(true);
    headingRow->addWidget(icon);
    headingRow->addWidget(titleLabel, 1);
    body()->addWidget(heading);

    field_ = new QLineEdit(initialText);
    field_->setObjectName(QStringLiteral("page-title-input"));
    field_->setPlaceholderText(
        i18n::tr(QStringLiteral("home.knowledge_base_page.pages.new_page.hint")));
    field_->addAction(
        material_icons::icon(QStringLiteral("title"), QColor::fromRgb(theme::kSecondaryText)),
        QLineEdit::LeadingPosition);
    body()->addWidget(field_);
    error_ = new QLabel();
    error_->setObjectName(QStringLiteral("page-title-error"));
    theme::setTextRole(error_, theme::TextRole::error);
    error_->setWordWrap(true);
    error_->hide();
    body()->addWidget(error_);
    auto* explanation = new QLabel(
        i18n::tr(QStringLiteral("home.knowledge_base_page.pages.new_page.hint_description")));
    theme::setTextRole(explanation, theme::TextRole::secondary);
    explanation->setWordWrap(true);
    body()->addWidget(explanation);

    // Cancel answers with an invalid QVariant, unlike the `true` that a successful submit passes
    // to finish.
    cancel_ = addButton(i18n::tr(QStringLiteral("common.cancel")), QVariant());
    submitButton_ = addButton(submitLabel, QVariant(), ButtonStyle::filled, true);
    submitButton_->setObjectName(QStringLiteral("page-title-submit"));
    // Fixes the width while the label is still there; setBusy clears the text, and the button
    // could otherwise shrink around the spinner.
    submitButton_->setMinimumWidth(submitButton_->sizeHint().width());
    spinner_ = new Spinner(20, submitButton_);
    spinner_->hide();
    // The submit button answers only once the action has completed.
    QObject::disconnect(submitButton_, &QPushButton::clicked, card(), nullptr);
    connect(submitButton_, &QPushButton::clicked, this, [this] { submitTyped(); });
    // textEdited reports the user's typing but not setText, so the message disappears with the
    // first correction.
    connect(field_, &QLineEdit::textEdited, this, [this] {
        if (!error_->isHidden()) setError({});
    });
}

QString PageTitleDialog::errorText() const {
    // isHidden looks at the label's own flag, whereas isVisible would also be false while the
    // dialog itself is not on screen.
    return error_->isHidden() ? QString() : error_->text();
}

void PageTitleDialog::showEvent(QShowEvent* event) {
    Dialog::showEvent(event);
    // Only the first showing selects the text; a later one leaves the caret and selection as the
    // user had them.
    if (focused_) return;
    focused_ = true;
    QPointer<PageTitleDialog> self(this);
    // Waits for the event loop to come round, so the focus is set after the current show handling
    // has finished.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->field_->setFocus();
        self->field_->selectAll();
    });
}

// Locks or unlocks field and buttons together. `busy_` is kept apart from the buttons' state
// because submitTyped tests it directly.
void PageTitleDialog::setBusy(bool busy) {
    busy_ = busy;
    field_->setEnabled(!busy);
    cancel_->setEnabled(!busy);
    submitButton_->setEnabled(!busy);
    // A 20-pixel progress indicator stands in for the label while busy.
    submitButton_->setText(busy ? QString() : submitLabel_);
    if (busy) {
        const QSize size = spinner_->sizeHint();
        // Centred anew each time, as the button's size can change between submits: a 100-pixel
        // button with a 20-pixel spinner puts it at x = 40.
        spinner_->move((submitButton_->width() - size.width()) / 2,
                       (submitButton_->height() - size.height()) / 2);
    }
    spinner_->setVisible(busy);
}

// Shows `message` and marks the field as invalid; an empty message clears both.
void PageTitleDialog::setError(const QString& message) {
    error_->setText(message);
    error_->setVisible(!message.isEmpty());
    field_->setProperty("invalid", !message.isEmpty());
    // Changing a dynamic property does not restyle a widget by itself, so the style is removed and
    // applied again for rules that depend on "invalid".
    field_->style()->unpolish(field_);
    field_->style()->polish(field_);
}

QCoro::Task<void> PageTitleDialog::submitTyped() {
    if (busy_) co_return;
    // The dialog can be destroyed while the action runs, and then no member may be touched after
    // the wait.
    QPointer<PageTitleDialog> self(this);
    setBusy(true);
    setError({});
    QString message;
    bool done = false;
    try {
        // The text is passed exactly as typed; trimming or checking it is up to the action, which
        // reports a bad title by throwing.
        co_await submit_(field_->text());
        // Stays false when the action throws, so `done` alone decides between closing and showing
        // the message.
        done = true;
    } catch (const PageTitleValidationException& problem) {
        message = pageTitleProblemMessage(problem.problem());
    } catch (const std::exception&) {
        message = userFacingErrorForCode(std::nullopt, {.retryable = true}).message();
    }
    if (!self) co_return;
    // Must come before the focus call below, because a disabled field cannot take the keyboard.
    setBusy(false);
    if (done) {
        finish(true);
    } else {
        setError(message);
        // The field was disabled while busy: the keyboard goes back to it for another try, with
        // the caret after the text to mend.
        field_->setFocus(Qt::OtherFocusReason);
        field_->end(false);
    }
}

QCoro::Task<void> showPageTitleDialog(QWidget* context, QString title, QString submitLabel,
                                      QString initialText, PageTitleDialog::Submit submit) {
    auto* dialog = new PageTitleDialog(context, title, submitLabel, initialText, std::move(submit));
    // The dialog's answer is dropped, so a caller learns that a title was accepted only through
    // its own `submit`.
    co_await dialog->run();
}

}  // namespace vellumby
