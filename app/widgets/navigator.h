#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <vector>

#include "widgets/pending_result.h"

class QStackedWidget;

namespace vellumby {

// A stack of full-window pages. The root page stays; every page pushed above it is awaited
// by the code that pushed it and answers with the value it is popped with. Esc, the mouse's
// back button and the app bar's back button pop the top page with no value (an empty
// QVariant). Popped pages are deleted; focus returns to where it was before the push.
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    // Pages still on the stack answer with no value.
    ~Navigator() override;

    // The bottom page, which is never popped; replaces (and deletes) a previous root.
    void setRoot(QWidget* page);
    // The parent to build a page in: a page built there is not moved when it is shown (under
    // the app's style sheet a move polishes the whole page again).
    QWidget* pageParent() const;
    // Shows `page` above the current page and takes ownership of it; completes with the value
    // it is popped with. The navigator may be gone by then.
    QCoro::Task<QVariant> push(QWidget* page);
    // Removes the top page with `result`; false when only the root is left.
    bool pop(QVariant result = {});
    // The user's back (Esc, the mouse's back button, the app bar's back): pops the top page
    // with no value unless a widget on it refuses (`isBackBlocked`).
    void back();
    // Whether the top page, or a widget on it, has the property "blocksBack" set to true (a
    // running export, for example): the user's back then does nothing.
    bool isBackBlocked() const;

    // The number of pages, the root included.
    int depth() const { return int(entries_.size()); }
    bool canPop() const { return depth() > 1; }
    QWidget* currentPage() const;

    // The navigator that shows `widget` (the nearest one above it), or none.
    static Navigator* of(const QWidget* widget);

signals:
    void currentPageChanged(QWidget* page);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> page;
        // The page's address, to recognise it while it is being destroyed.
        const QObject* identity = nullptr;
        PendingResult result;
        // What had focus on this page when another page was pushed above it.
        QPointer<QWidget> focus;
    };

    void show(QWidget* page, PendingResult result);
    void removeEntry(size_t index, QVariant result);
    void pageDestroyed(QObject* page);

    QStackedWidget* stack_;
    std::vector<Entry> entries_;
};

}  // namespace vellumby
