#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>

#include "ui/shared_pages/shared_page_editor_controller.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vellumby {

class PageDocumentEditor;

// The screen of one shared page: preview until the mode button takes the edit lease, then
// editing with saves 1200 ms after the last change; the status line tells the save state (a
// tap retries a failed save), a band names another account that is editing, a version
// conflict asks which text to keep, and leaving with unsaved text asks first.
class SharedPageEditorPage : public QWidget {
    Q_OBJECT
public:
    struct Config {
        // Inside the host's own pane: no back button unless `onBack` is given.
        bool embedded = false;
        std::function<void()> onBack{};
        SharedPageEditorController::Options controller{};
        // Opens the share dialog for the held page (owners only); none hides the button.
        std::function<void(SharedPageEditorPage*)> onShare{};
    };

    explicit SharedPageEditorPage(Config config, QWidget* parent = nullptr);

    // True when the screen may be left: nothing unsaved, discarded, or saved (the lease is
    // then given back); false when the user stays.
    QCoro::Task<bool> confirmExit();
    // The version history sheet; an editor restores an older version from it.
    QCoro::Task<void> showHistory();
    QCoro::Task<void> restoreVersion(qint64 version);
    // Back navigation: leaves at once while nothing is unsaved, else after confirmExit.
    QCoro::Task<void> back();

    // The back action of an embedded editor (none hides the back button).
    void setOnBack(std::function<void()> onBack);

    SharedPageEditorController* controller() const { return controller_; }
    PageDocumentEditor* editor() const { return editor_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void leaveRoute();
    QCoro::Task<void> showConflict(SharedPageEditorController::Conflict conflict);

    Config config_;
    SharedPageEditorController* controller_;
    QToolButton* back_;
    QLabel* title_;
    QLabel* status_;
    QPushButton* mode_;
    QToolButton* share_;
    QToolButton* history_;
    QStackedWidget* body_;
    QPushButton* retry_;
    QLabel* problem_;
    QLabel* banner_;
    PageDocumentEditor* editor_;
};

}  // namespace vellumby
