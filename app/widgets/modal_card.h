#pragma once

#include <QFrame>
#include <QVariant>

#include "widgets/buttons.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vellumby {

// The surface of a dialog or a sheet: an optional title, the caller's content, and a row of
// buttons at the end, each of which answers with its value.
class ModalCard : public QFrame {
    Q_OBJECT
public:
    // `variant` is the surface's style ("dialog" or "sheet").
    ModalCard(const QString& variant, const QString& title, QWidget* parent = nullptr);

    // Where the caller puts its content, between the title and the buttons.
    QVBoxLayout* body() const { return body_; }
    void setTitle(const QString& title);
    QLabel* titleLabel() const { return title_; }
    // Adds a button to the end of the button row; clicking it answers `value`. The default
    // button also answers Enter.
    QPushButton* addButton(const QString& text, QVariant value,
                           ButtonStyle style = ButtonStyle::text, bool isDefault = false);
    // The button that Enter clicks, or none.
    QPushButton* defaultButton() const;

signals:
    void answered(const QVariant& value);

private:
    QLabel* title_;
    QVBoxLayout* body_;
    QHBoxLayout* buttons_;
};

}  // namespace vellumby
