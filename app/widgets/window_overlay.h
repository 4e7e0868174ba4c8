#pragma once

#include <QPointer>
#include <QWidget>

namespace vellumby {

// Whether Tab can bring the keyboard to `widget` now: it is enabled, shown and takes the
// focus by Tab.
bool takesTabFocus(const QWidget* widget);

// A widget laid over the whole window of a context widget, placed again whenever the window
// changes size. It is raised above the window's other children when it shows (`show()` then
// `raise()`); a later overlay lies over an earlier one.
class WindowOverlay : public QWidget {
    Q_OBJECT
public:
    explicit WindowOverlay(QWidget* context);

protected:
    // Places the overlay within `area` (the window's rectangle in its own coordinates).
    virtual void placeIn(const QRect& area) = 0;
    // Places the overlay now (its stacking order stays).
    void place();
    // Gives the keyboard back as the overlay closes: to `previous` while it shows, else to the
    // context the overlay was opened from, else to the window; never to a control left on the
    // closed overlay.
    void giveFocusBack(QWidget* previous);
    // Moves the keyboard to the next (or the previous) control of `surface`, from its last
    // control round to its first: Tab never leaves a modal overlay for the controls behind its
    // scrim. The control reached comes into view in the field scroll areas around it.
    bool cycleFocusWithin(QWidget* surface, bool next);
    // Shows the control of `surface` that has the keyboard in the field scroll areas around
    // it, now and again once the surface's layout has settled: in a short window, where the
    // surface scrolls, the control an overlay opens in.
    void revealFocusWithin(QWidget* surface);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> context_;
};

}  // namespace vellumby
