#pragma once

#include <QFrame>

class QHBoxLayout;
class QToolButton;

namespace vellumby {

class ElidedLineLabel;

// The flat bar at the top of a page: a back button while the page's navigator can go back
// ("app-bar-back"), the title, and the page's actions at the end.
class AppBar : public QFrame {
    Q_OBJECT
public:
    explicit AppBar(const QString& title = {}, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    // Adds a widget (usually an icon button) to the end of the bar.
    void addTrailing(QWidget* widget);
    // Adds a widget right after the title (the title then takes only its own width, and none
    // while it is empty: the widget leads the bar then).
    void addAfterTitle(QWidget* widget);
    QToolButton* backButton() const { return back_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showTitleWhereNeeded();

    QToolButton* back_;
    ElidedLineLabel* title_;
    QHBoxLayout* trailing_;
    QHBoxLayout* afterTitle_ = nullptr;
};

}  // namespace vellumby
