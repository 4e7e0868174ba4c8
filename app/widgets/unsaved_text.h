#pragma once

#include <QCoro/QCoroTask>

class QWidget;

namespace vellumby {

// A screen that holds text the user typed and that is not stored yet (an editor waiting for
// its autosave, a note being edited, a composer with a draft). Before the app closes the
// open scope, every such screen in the window stores its text and the close waits for it.
class UnsavedTextHolder {
public:
    // Stores the unsaved text now; completes when that has ended, whatever its outcome (a
    // failure is left to the screen's own reporting).
    virtual QCoro::Task<void> saveUnsavedText() = 0;

protected:
    ~UnsavedTextHolder() = default;
};

// Asks every holder among the widgets under `root` (and `root` itself) to store its text, all
// at once, and completes when every one of them has ended.
QCoro::Task<void> saveAllUnsavedText(QWidget* root);

}  // namespace vellumby
