#pragma once

#include <QAbstractButton>

namespace vellumby {

// One entry of the shell's tab bar (`tab` form: icon and label side by side, a line under the
// selected entry) or of its navigation bar (`navigation` form: the icon in a pill over a
// short label). An entry with a section chooser shows a drop-down arrow while it is selected;
// a click on the arrow asks for the chooser instead of clicking the entry, and so does a key
// that presses the selected entry of the tab bar.
class ShellTabButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Form { tab, navigation };
    // Below this width a plain tab-bar entry shows its icon alone.
    static constexpr int kMinLabelledWidth = 90;

    ShellTabButton(Form form, bool hasChooser, QWidget* parent = nullptr);

    // The icon (and the one shown while selected; empty: the same) and the label.
    void setEntry(QString icon, QString selectedIcon, QString label);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    bool hasChooser() const { return hasChooser_; }
    QString label() const { return label_; }
    QString currentIcon() const;

    bool labelShown() const;
    // The label as it is drawn: whole, cut with an ellipsis, or empty while only the icon shows.
    QString shownLabel() const;
    bool arrowShown() const { return hasChooser_ && selected_; }
    // Where the drop-down arrow is drawn (empty while it is not shown).
    QRect arrowRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void chooserRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool hitButton(const QPoint& position) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Layout {
        QRect icon;
        QRect label;
        QRect arrow;
        QRect pill;
    };
    Layout layoutFor() const;
    QFont labelFont() const;

    Form form_;
    bool hasChooser_;
    bool selected_ = false;
    bool keyboardFocus_ = false;
    // A click of the mouse is under way (not one of the keyboard).
    bool releasingMouse_ = false;
    QString icon_;
    QString selectedIcon_;
    QString label_;
};

}  // namespace vellumby
