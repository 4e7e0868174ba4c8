#pragma once

#include <QCoro/QCoroTask>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "widgets/buttons.h"
#include "widgets/material_icon.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace vellumby {

class ModalCard;

// The pieces of the people screens' forms: labelled fields with an explanatory or error
// line and buttons that check the form before they close it.
namespace people_form {

// A field with its label above it and a line below it that shows the helper text, or the
// error text while the field is refused. Holds either a one-line or a multi-line editor.
class LabeledField : public QWidget {
    Q_OBJECT
public:
    // A one-line field.
    LabeledField(const QString& label, const QString& hint = {}, const QString& helper = {},
                 QWidget* parent = nullptr);
    // A multi-line field showing up to `maxLines` lines before it scrolls.
    LabeledField(const QString& label, int maxLines, const QString& hint = {},
                 const QString& helper = {}, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    // The editor (QLineEdit or QPlainTextEdit), for focus and object names.
    QWidget* editor() const;
    QLineEdit* lineEdit() const { return line_; }
    QPlainTextEdit* textEdit() const { return multi_; }
    // Shows `error` under the field and marks it, or clears both.
    void setError(const std::optional<QString>& error);
    std::optional<QString> error() const { return error_; }
    QLabel* messageLabel() const { return message_; }

signals:
    void textChanged();

private:
    void build(const QString& label, const QString& hint);
    void showMessage();

    QLabel* label_ = nullptr;
    QLineEdit* line_ = nullptr;
    QPlainTextEdit* multi_ = nullptr;
    QLabel* message_ = nullptr;
    QString helper_;
    std::optional<QString> error_;
};

// Runs a form's save with `submit` disabled and the form held open meanwhile (`hold(true)`,
// then `hold(false)`: no Esc, no click beside it puts it away); answers whether the save
// succeeded. A failure, which the save has told the user about, leaves the form as it is, with
// everything typed, for another try. Answers false at once while a save already runs.
QCoro::Task<bool> runHeldSave(QWidget* form, QPushButton* submit,
                              std::function<void(bool held)> hold,
                              std::function<QCoro::Task<void>()> save);

// A button in the card's button row that runs `onClick` instead of answering: the form
// checks itself and closes the dialog when it is complete.
QPushButton* addCheckedButton(ModalCard* card, const QString& text, ButtonStyle style,
                              bool isDefault, std::function<void()> onClick);

// A flat full-width button of a leading icon, a text and an optional trailing icon (the date
// and time rows, the choices of a sheet).
class RowButton : public QPushButton {
    Q_OBJECT
public:
    RowButton(const QString& icon, const QString& text, const QString& trailingIcon = {},
              QWidget* parent = nullptr);

    QString label() const;
    void setLabel(const QString& text);
    void setLeadingIcon(const QString& icon, QColor colour = {});

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    MaterialIcon* leading_;
    QLabel* text_;
};

// Takes `widget` out of its window at once and deletes it from the event loop (it may be
// the sender of the signal being handled).
void discard(QWidget* widget);

}  // namespace people_form

}  // namespace vellumby
