/*
 * Installs an event filter on an item view that turns a plain Enter press into a call of the given
 * function with the current index.
 */
#include "widgets/enter_opens_row.h"

#include <QAbstractItemView>
#include <QKeyEvent>

namespace vellumby {

namespace {

class EnterOpensRow : public QObject {
public:
    EnterOpensRow(QAbstractItemView* view, std::function<void(const QModelIndex&)> open)
        : QObject(view), view_(view), open_(std::move(open)) {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != view_ || event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        // Keypad Enter carries KeypadModifier, so that bit is masked out; Ctrl+Enter or
        // Shift+Enter still goes on to the view.
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        const QModelIndex current = view_->currentIndex();
        if (!current.isValid()) return false;
        open_(current);
        return true;
    }

private:
    QAbstractItemView* view_;
    std::function<void(const QModelIndex&)> open_;
};

}  // namespace

void openRowsOnEnter(QAbstractItemView* view, std::function<void(const QModelIndex&)> open) {
    // The view becomes the filter's parent and deletes it, so the pointer is not kept.
    new EnterOpensRow(view, std::move(open));
}

}  // namespace vellumby
