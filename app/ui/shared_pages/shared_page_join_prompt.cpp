/*
 * Asks for an invite code, and offers a small form that creates a page from a title or starts
 * joining one. showSharedPageJoinPrompt picks a dialog or a sheet by window width, and askForCode
 * fills it, waits for the answer and returns the trimmed code or nothing. SharedPageQuickCreate
 * leaves the real work to its two callbacks. Its submitting_ and joining_ flags are independent,
 * and render turns them and the title text into what is enabled and visible.
 */
#include "ui/shared_pages/shared_page_join_prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/bottom_sheet.h"
#include "widgets/buttons.h"
#include "widgets/dialog.h"
#include "widgets/material_icon.h"
#include "widgets/spinner.h"

namespace vellumby {

namespace {

QString joinPromptText(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// The code field's box in the dialog; in a sheet the field takes the sheet's width, however
// narrow the window.
constexpr int kJoinPromptDialogFieldWidth = 420;

// The code field and the two buttons of the prompt inside `surface` (a dialog or a sheet), the
// field at least `fieldWidth` wide.
template <typename Surface>
QCoro::Task<std::optional<QString>> askForCode(Surface* surface, QVBoxLayout* body, int fieldWidth,
                                               QString code, QString failure) {
    // Surface needs just addButton, finish and run, so one body serves both Dialog and
    // BottomSheet. The strings are taken by value because the coroutine outlives the call that
    // starts it.
    auto* label = new QLabel(joinPromptText("shared.join.code_label"));
    body->addWidget(label);
    auto* field = new QLineEdit();
    field->setObjectName(QStringLiteral("shared-invite-code-field"));
    field->setPlaceholderText(joinPromptText("shared.join.code_hint"));
    field->setMinimumWidth(fieldWidth);
    field->setText(code);
    body->addWidget(field);
    if (!failure.isEmpty()) {
        auto* error = new QLabel(failure);
        error->setObjectName(QStringLiteral("shared-invite-error"));
        error->setWordWrap(true);
        theme::setTextRole(error, theme::TextRole::error);
        body->addWidget(error);
    }
    // Cancel answers with an invalid QVariant, which the check after run() turns into nullopt.
    surface->addButton(joinPromptText("common.cancel"), QVariant())
        ->setObjectName(QStringLiteral("shared-invite-cancel"));
    QPushButton* join = surface->addButton(joinPromptText("shared.join.action"), QString(),
                                           ButtonStyle::filled, false);
    join->setObjectName(QStringLiteral("shared-invite-submit"));
    // Set by hand because the code was put in the field before textChanged is connected below.
    join->setEnabled(!code.trimmed().isEmpty());
    // The join button answers with the trimmed code, and only while there is one.
    QObject::disconnect(join, &QPushButton::clicked, nullptr, nullptr);
    // Return in the field gets here even while the button is disabled, so the code is tested
    // again; a blank one leaves the prompt open.
    const auto submit = [surface, field] {
        const QString code = field->text().trimmed();
        if (!code.isEmpty()) surface->finish(code);
    };
    QObject::connect(join, &QPushButton::clicked, surface, submit);
    QObject::connect(field, &QLineEdit::returnPressed, surface, submit);
    QObject::connect(field, &QLineEdit::textChanged, join,
                     [join](const QString& text) { join->setEnabled(!text.trimmed().isEmpty()); });
    // Waits for the event loop, so that run() below has been called before the field takes the
    // focus; the timer is dropped if the field is gone.
    QTimer::singleShot(0, field, [field] { field->setFocus(); });
    const QVariant answer = co_await surface->run();
    // A blank answer counts as a cancel, so a caller that gets a value has a non-empty code: "
    // AB12 " comes back as "AB12".
    if (!answer.isValid() || answer.toString().trimmed().isEmpty()) co_return std::nullopt;
    co_return answer.toString().trimmed();
}

}  // namespace

QCoro::Task<std::optional<QString>> showSharedPageJoinPrompt(QWidget* context, QString code,
                                                             QString failure) {
    // Measures the whole window, not `context`, which may be a narrow pane in a wide window.
    if (context->window()->width() >= kJoinPromptDialogMinWidth) {
        auto* dialog = new Dialog(context, joinPromptText("shared.join.title"));
        dialog->setObjectName(QStringLiteral("shared-join-prompt"));
        co_return co_await askForCode(dialog, dialog->body(), kJoinPromptDialogFieldWidth,
                                      std::move(code), std::move(failure));
    }
    auto* sheet = new BottomSheet(context, joinPromptText("shared.join.title"));
    sheet->setObjectName(QStringLiteral("shared-join-prompt"));
    // A minimum of 0 lets the field shrink with the sheet, where the dialog's 420 could be wider
    // than the window.
    co_return co_await askForCode(sheet, sheet->body(), 0, std::move(code), std::move(failure));
}

SharedPageQuickCreate::SharedPageQuickCreate(Create onCreate, std::function<void()> onJoin,
                                             QString hintText, QString joinLabel, QWidget* parent)
    : QWidget(parent), onCreate_(std::move(onCreate)), onJoin_(std::move(onJoin)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* box = new QFrame();
    box->setObjectName(QStringLiteral("shared-page-quick-create-box"));
    // The selector names the box, so the border and background are not inherited by the widgets
    // inside it.
    box->setStyleSheet(
        QStringLiteral("#shared-page-quick-create-box { background: %1; "
                       "border: 1px solid %2; border-radius: 24px; }")
            .arg(QColor::fromRgb(theme::kCard).name(), QColor::fromRgb(theme::kOutline).name()));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(16, 6, 6, 6);
    row->setSpacing(12);
    title_ = new QLineEdit();
    title_->setObjectName(QStringLiteral("shared-page-title-field"));
    title_->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    title_->setMinimumWidth(80);
    // Ignored drops the field's own width hint: it takes the room that the button leaves, down to
    // the minimum of 80.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    connect(title_, &QLineEdit::textChanged, this, &SharedPageQuickCreate::render);
    connect(title_, &QLineEdit::returnPressed, this, [this] { submit(); });
    row->addWidget(title_, 1);
    // The fixed size keeps the row steady when the spinner replaces the button. render relies on
    // the order of the pages: 0 is the button, 1 the spinner.
    createStack_ = new QStackedWidget();
    createStack_->setFixedSize(40, 40);
    create_ = makeButton(ButtonStyle::filled, QString());
    create_->setObjectName(QStringLiteral("shared-page-create-button"));
    create_->setIcon(
        material_icons::icon(QStringLiteral("arrow_forward"), QColor::fromRgb(theme::kOnPrimary)));
    create_->setFixedSize(40, 40);
    connect(create_, &QPushButton::clicked, this, [this] { submit(); });
    createStack_->addWidget(create_);
    auto* progress = new QWidget();
    auto* progressLayout = new QVBoxLayout(progress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(new Spinner(20), 0, Qt::AlignCenter);
    createStack_->addWidget(progress);
    row->addWidget(createStack_);
    column->addWidget(box);
    // A long label wraps in a narrow column.
    join_ = makeWrappingButton(ButtonStyle::text, QString());
    join_->setObjectName(QStringLiteral("shared-page-join-button"));
    join_->setIcon(
        material_icons::icon(QStringLiteral("link"), QColor::fromRgb(theme::kSecondaryText)));
    connect(join_, &QPushButton::clicked, this, [this] {
        // onJoin_ may be empty. Pressing does not set joining_; the owner reports progress through
        // setJoining.
        if (onJoin_ && !joining_) onJoin_();
    });
    auto* joinRow = new QHBoxLayout();
    joinRow->setSpacing(8);
    joinRow->addWidget(join_);
    joinSpinner_ = new Spinner(20);
    joinSpinner_->setObjectName(QStringLiteral("shared-page-join-progress"));
    joinSpinner_->hide();
    joinRow->addWidget(joinSpinner_, 0, Qt::AlignVCenter);
    joinRow->addStretch(1);
    column->addLayout(joinRow);
    // Comes last because it calls render, which uses the buttons, the stack and the spinner made
    // above.
    setTexts(hintText, joinLabel);
}

void SharedPageQuickCreate::setTexts(const QString& hintText, const QString& joinLabel) {
    title_->setPlaceholderText(hintText);
    create_->setToolTip(hintText);
    join_->setText(joinLabel);
    render();
}

// Guards both ways to submit: Return in the title field does not depend on the button being
// enabled.
bool SharedPageQuickCreate::canSubmit() const {
    return !submitting_ && !title_->text().trimmed().isEmpty();
}

// Run after each change of a flag or of the title, so no other place has to keep the widgets in
// step.
void SharedPageQuickCreate::render() {
    create_->setEnabled(canSubmit());
    createStack_->setCurrentIndex(submitting_ ? 1 : 0);
    join_->setEnabled(!joining_);
    joinSpinner_->setVisible(joining_);
}

void SharedPageQuickCreate::setJoining(bool joining) {
    joining_ = joining;
    render();
}

QCoro::Task<void> SharedPageQuickCreate::submit() {
    if (!canSubmit()) co_return;
    QPointer<SharedPageQuickCreate> self(this);
    // Copied before the wait, since the field stays editable while the page is being created.
    const QString title = title_->text().trimmed();
    // Set before the wait, so a second Return or click meanwhile ends at canSubmit.
    submitting_ = true;
    render();
    const bool created = co_await onCreate_(title);
    // The form may have been destroyed during the wait; no member may be touched before this
    // check.
    if (!self) co_return;
    // Reset before clear(), whose textChanged signal already runs render.
    submitting_ = false;
    // A failed creation keeps the title and gives it the focus, ready for another try.
    if (created)
        title_->clear();
    else
        title_->setFocus();
    // Needed after a failure, when the text has not changed and no signal would bring the button
    // back.
    render();
}

}  // namespace vellumby
