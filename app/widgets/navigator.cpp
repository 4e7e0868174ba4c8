/*
 * Keeps pages in a vector, the root first and the page in view last, beside the QStackedWidget
 * that shows them, and completes a page's result when the page leaves. Both setRoot() and push()
 * bring a page in through show(). While the navigator lives, a page leaves through removeEntry(),
 * or through pageDestroyed() when something else deletes it; either way its entry is out of the
 * vector before the result is delivered, so code resumed by it meets a settled stack.
 */
#include "widgets/navigator.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "widgets/app_bar.h"
#include "widgets/tab_order.h"

namespace vellumby {

Navigator::Navigator(QWidget* parent) : QWidget(parent), stack_(new QStackedWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
}

Navigator::~Navigator() {
    // The pages are deleted with the stack; their awaiting callers learn they were closed.
    for (Entry& entry : entries_) {
        // The stack is a child widget, deleted by the base class after `entries_` is gone; a
        // page's destroyed signal must not reach pageDestroyed() then.
        if (entry.page) entry.page->disconnect(this);
        entry.result.deliver(QVariant());
    }
}

void Navigator::setRoot(QWidget* page) {
    while (!entries_.empty()) removeEntry(entries_.size() - 1, QVariant());
    show(page, PendingResult());
}

QWidget* Navigator::pageParent() const { return stack_; }

QCoro::Task<QVariant> Navigator::push(QWidget* page) {
    PendingResult result;
    show(page, result);
    // Nothing of the navigator is touched after this point: it may be gone.
    co_return co_await result.wait();
}

bool Navigator::pop(QVariant result) {
    if (!canPop()) return false;
    removeEntry(entries_.size() - 1, std::move(result));
    return true;
}

void Navigator::back() {
    if (!isBackBlocked()) pop();
}

// False at the root too, where there is nothing to go back to. pop() does not ask this, so code
// can still close a page that refuses the user's back.
bool Navigator::isBackBlocked() const {
    QWidget* page = currentPage();
    if (!page || !canPop()) return false;
    if (page->property("blocksBack").toBool()) return true;
    const QList<QWidget*> widgets = page->findChildren<QWidget*>();
    return std::any_of(widgets.begin(), widgets.end(),
                       [](QWidget* each) { return each->property("blocksBack").toBool(); });
}

QWidget* Navigator::currentPage() const {
    return entries_.empty() ? nullptr : entries_.back().page.data();
}

Navigator* Navigator::of(const QWidget* widget) {
    for (QWidget* current = widget ? widget->parentWidget() : nullptr; current;
         current = current->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(current)) return navigator;
    }
    return nullptr;
}

void Navigator::show(QWidget* page, PendingResult result) {
    if (!entries_.empty()) {
        QWidget* focused = QApplication::focusWidget();
        if (focused && entries_.back().page && entries_.back().page->isAncestorOf(focused)) {
            entries_.back().focus = focused;
        }
    }
    entries_.push_back(Entry{page, page, std::move(result), {}});
    connect(page, &QObject::destroyed, this, &Navigator::pageDestroyed);
    stack_->addWidget(page);
    stack_->setCurrentWidget(page);
    page->setFocus();
    // A page that takes no keyboard itself gives it to its first control below its app bar,
    // so that the screen marks where the keyboard is (a page still loading holds it until its
    // content gives it on); the back button is a Shift+Tab away, and Escape goes back anyway.
    if (page->focusPolicy() == Qt::NoFocus && !page->focusProxy()) {
        const auto inAppBar = [page](const QWidget* widget) {
            for (const QWidget* at = widget; at && at != page; at = at->parentWidget())
                if (qobject_cast<const AppBar*>(at)) return true;
            return false;
        };
        if (QWidget* first = tab_order::firstShownStop(page, inAppBar))
            first->setFocus(Qt::OtherFocusReason);
    }
    emit currentPageChanged(page);
}

void Navigator::removeEntry(size_t index, QVariant result) {
    Entry entry = std::move(entries_.at(index));
    entries_.erase(entries_.begin() + qsizetype(index));
    // Asked after the erase, so equality means the top was removed: of three entries, taking out
    // index 2 leaves a size of 2.
    const bool wasCurrent = index == entries_.size();
    if (entry.page) {
        // Cut first, so that the page's later destruction does not come back to pageDestroyed().
        // The deletion itself is deferred because the pop can start in an event of the page, such
        // as a key press passed up to keyPressEvent().
        entry.page->disconnect(this);
        stack_->removeWidget(entry.page);
        entry.page->hide();
        entry.page->deleteLater();
    }
    if (wasCurrent && !entries_.empty()) {
        Entry& top = entries_.back();
        if (top.page) {
            stack_->setCurrentWidget(top.page);
            if (top.focus) {
                top.focus->setFocus();
            } else {
                top.page->setFocus();
            }
        }
        emit currentPageChanged(top.page);
    }
    // Comes last because the awaiting code may delete the navigator once it resumes; nothing of it
    // is read after this.
    entry.result.deliver(std::move(result));
}

// Compares addresses only: the page is already down to its QObject part and its QPointer is null.
// A page lost from under the top one answers its caller without a change of view.
void Navigator::pageDestroyed(QObject* page) {
    for (size_t index = 0; index < entries_.size(); ++index) {
        if (entries_[index].identity == page) {
            Entry entry = std::move(entries_[index]);
            entries_.erase(entries_.begin() + qsizetype(index));
            if (index == entries_.size() && !entries_.empty() && entries_.back().page) {
                stack_->setCurrentWidget(entries_.back().page);
                emit currentPageChanged(entries_.back().page);
            }
            entry.result.deliver(QVariant());
            return;
        }
    }
}

void Navigator::keyPressEvent(QKeyEvent* event) {
    // With only the root left the key passes on to the parent. Otherwise it is taken even when
    // back() is refused, so nothing around the navigator acts on it.
    if ((event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) && canPop()) {
        back();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Navigator::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton && canPop()) {
        back();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

}  // namespace vellumby
