#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

class QToolButton;

namespace vellumby {

// A row of icon buttons that stays one line high at any width: the buttons that do not fit
// give way, from the end, to a "more" button at the row's end (object name given) whose menu
// lists them by name, each entry checked and enabled as its button is and pressing it. Tab
// reaches the buttons shown, then the more button.
class ToolRow : public QWidget {
    Q_OBJECT
public:
    explicit ToolRow(const QString& moreName, QWidget* parent = nullptr);

    // Adds `button` at the end of the row (the row becomes its parent).
    void addButton(QToolButton* button);
    QToolButton* moreButton() const { return more_; }
    // Where the user sees `button`: the button itself while it is in the row, else the more
    // button (a menu that belongs to the button opens there).
    QWidget* shownFor(QWidget* button) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void arrange();
    QCoro::Task<void> showMore();

    QList<QToolButton*> buttons_;
    QToolButton* more_;
};

}  // namespace vellumby
