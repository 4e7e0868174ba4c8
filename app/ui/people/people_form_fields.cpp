#include "ui/people/people_form_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "widgets/modal_card.h"
#include "widgets/tasks/growing_text_edit.h"

namespace vellumby::people_form {

namespace {

void setInvalid(QWidget* editor, bool invalid) {
    editor->setProperty("invalid", invalid);
    editor->style()->unpolish(editor);
    editor->style()->polish(editor);
}

}  // namespace

LabeledField::LabeledField(const QString& label, const QString& hint, const QString& helper,
                           QWidget* parent)
    : QWidget(parent), line_(new QLineEdit(this)), helper_(helper) {
    build(label, hint);
    connect(line_, &QLineEdit::textChanged, this, &LabeledField::textChanged);
}

LabeledField::LabeledField(const QString& label, int maxLines, const QString& hint,
                           const QString& helper, QWidget* parent)
    // `maxLines` tall whatever it holds (it scrolls beyond), but while empty as tall as its
    // whole hint, which a narrow window can wrap to more lines.
    : QWidget(parent),
      multi_(new GrowingTextEdit(qMax(1, maxLines), qMax(1, maxLines), this)),
      helper_(helper) {
    build(label, hint);
    connect(multi_, &QPlainTextEdit::textChanged, this, &LabeledField::textChanged);
}

void LabeledField::build(const QString& label, const QString& hint) {
    label_ = new QLabel(label, this);
    label_->setVisible(!label.isEmpty());
    theme::setTextRole(label_, theme::TextRole::secondary);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    if (line_) line_->setPlaceholderText(hint);
    if (auto* growing = qobject_cast<GrowingTextEdit*>(multi_)) growing->setPlaceholderText(hint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(label_);
    layout->addWidget(editor());
    layout->addWidget(message_);
    showMessage();
}

QString LabeledField::text() const { return line_ ? line_->text() : multi_->toPlainText(); }

void LabeledField::setText(const QString& text) {
    if (line_) {
        line_->setText(text);
    } else {
        multi_->setPlainText(text);
    }
}

QWidget* LabeledField::editor() const {
    return line_ ? static_cast<QWidget*>(line_) : static_cast<QWidget*>(multi_);
}

void LabeledField::setError(const std::optional<QString>& error) {
    error_ = error;
    setInvalid(editor(), error.has_value());
    showMessage();
}

void LabeledField::showMessage() {
    message_->setText(error_.value_or(helper_));
    theme::setTextRole(message_, error_ ? theme::TextRole::error : theme::TextRole::secondary);
    message_->setVisible(!message_->text().isEmpty());
}

QCoro::Task<bool> runHeldSave(QWidget* form, QPushButton* submit,
                              std::function<void(bool held)> hold,
                              std::function<QCoro::Task<void>()> save) {
    if (!submit->isEnabled()) co_return false;
    QPointer<QWidget> self(form);
    QPointer<QPushButton> button(submit);
    button->setEnabled(false);
    hold(true);
    bool saved = false;
    try {
        co_await save();
        saved = true;
    } catch (...) {
        // Told by the save; what was typed stays for another try.
    }
    if (!self) co_return false;
    if (button) button->setEnabled(true);
    hold(false);
    co_return saved;
}

QPushButton* addCheckedButton(ModalCard* card, const QString& text, ButtonStyle style,
                              bool isDefault, std::function<void()> onClick) {
    QPushButton* button = card->addButton(text, QVariant(), style, isDefault);
    // The card answers every click of its buttons; this one runs the form's check instead.
    QObject::disconnect(button, &QPushButton::clicked, card, nullptr);
    QObject::connect(button, &QPushButton::clicked, card, std::move(onClick));
    return button;
}

RowButton::RowButton(const QString& icon, const QString& text, const QString& trailingIcon,
                     QWidget* parent)
    : QPushButton(parent),
      leading_(new MaterialIcon(icon, 20, this)),
      text_(new QLabel(text, this)) {
    // The text wraps where the row is narrower than it (a long date in a narrow window); the row
    // then grows in height. It may be narrower than its one-line width: a layout measures the
    // height of an item at no less than its least width, which a button's usual policy makes its
    // whole one-line width, and would leave a row that wraps one line high.
    text_->setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text);
    setStyleSheet(
        QStringLiteral("QPushButton { border-radius: 12px; padding: 0px; min-height: 44px; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    layout->addWidget(leading_);
    layout->addWidget(text_, 1);
    if (!trailingIcon.isEmpty()) {
        auto* trailing = new MaterialIcon(trailingIcon, 20, this);
        trailing->setColour(QColor::fromRgba(theme::kSecondaryText));
        trailing->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(trailing);
    }
    leading_->setAttribute(Qt::WA_TransparentForMouseEvents);
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize RowButton::sizeHint() const { return layout()->sizeHint().expandedTo(QSize(0, 44)); }

QSize RowButton::minimumSizeHint() const {
    return layout()->minimumSize().expandedTo(QSize(0, 44));
}

int RowButton::heightForWidth(int width) const {
    return qMax(44, layout()->totalHeightForWidth(width));
}

QString RowButton::label() const { return text_->text(); }

void RowButton::setLabel(const QString& text) {
    text_->setText(text);
    setAccessibleName(text);
    // A longer text may need another line: the layouts above ask the row again.
    updateGeometry();
}

void RowButton::setLeadingIcon(const QString& icon, QColor colour) {
    leading_->setName(icon);
    leading_->setColour(colour);
}

void discard(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

}  // namespace vellumby::people_form
