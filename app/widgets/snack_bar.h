#pragma once

#include <QPointer>
#include <QString>
#include <deque>
#include <functional>

#include "widgets/window_overlay.h"

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace vellumby {

// One message of a snack bar: a text, optionally an action button, and how long it stays.
struct SnackBarMessage {
    QString text;
    // The action's button label; no button when empty.
    QString actionLabel{};
    std::function<void()> action{};
    int durationMs = 4000;
    // Shown in the theme's error colour.
    bool error = false;
    // The message's identity key (such as "task-toggle-error"), readable while it shows.
    QString key{};
};

// The snack bar of one window: a bar at the bottom of the window ("snack-bar", with
// "snack-bar-text" and "snack-bar-action") that shows one message at a time; messages that
// arrive meanwhile wait their turn. A message goes when its time is up, when its action is
// clicked (the action runs after the bar has moved on) or when it is dismissed.
class SnackBarHost : public WindowOverlay {
    Q_OBJECT
public:
    // The host of the window of `context`, made on first use.
    static SnackBarHost* of(QWidget* context);

    void enqueue(SnackBarMessage message);
    // Removes the message on show; the next one follows.
    void dismiss();

    // The message on show, or an empty text.
    QString currentText() const;
    // The identity key of the message on show, or an empty text.
    QString currentKey() const { return showing_ ? key_ : QString(); }
    // The messages waiting behind the one on show.
    int waiting() const { return int(queue_.size()); }

protected:
    void placeIn(const QRect& area) override;

private:
    explicit SnackBarHost(QWidget* context);
    void showNext();

    QFrame* bar_;
    QLabel* text_;
    QPushButton* action_;
    QTimer* timer_;
    std::deque<SnackBarMessage> queue_;
    std::function<void()> currentAction_;
    bool showing_ = false;
    QString key_;
};

// Marks `widget` as one the snack bar of its window never covers while the widget shows (a
// floating button, the navigation bar along the window's bottom): the bar stands above it, so
// that it keeps taking clicks while a message shows.
void keepClearOfSnackBar(QWidget* widget);

// Shows `message` in the snack bar of the window of `context`.
void showSnackBar(QWidget* context, SnackBarMessage message);

}  // namespace vellumby
