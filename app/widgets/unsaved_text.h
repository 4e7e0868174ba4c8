#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "utils/async_event.h"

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
    // Whether text typed here is still not stored (its save failed): the screen still shows it.
    virtual bool holdsUnsavedText() const = 0;

protected:
    ~UnsavedTextHolder() = default;
};

// The save that a screen has under way (a composer's submit), which its `saveUnsavedText`
// waits for: a save that has stored only its first part when the scope closes (a note whose
// files are still to be stored) would lose the rest.
class RunningSave {
public:
    // Marks a save as running until the returned guard goes (keep it in the saving coroutine).
    [[nodiscard]] std::shared_ptr<void> start();
    bool isRunning() const { return running_ && !running_->isSet(); }
    // Completes when the save running now has ended; at once when none runs.
    QCoro::Task<void> ended() const;

private:
    std::shared_ptr<AsyncEvent> running_;
};

// Asks every holder among the widgets under `root` (and `root` itself) to store its text, all
// at once, and completes when every one of them has ended: true when no holder under `root`
// still holds unsaved text then.
QCoro::Task<bool> saveAllUnsavedText(QWidget* root);

}  // namespace vellumby
