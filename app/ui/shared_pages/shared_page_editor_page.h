#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "data/attachments/attachment_input.h"
#include "data/network/local_addresses.h"
#include "ui/pages/page_image_views.h"
#include "ui/shared_pages/shared_page_editor_controller.h"
#include "widgets/unsaved_text.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vellumby {

class ElidedLineLabel;
class PageDocumentEditor;
class SharedPageImageLoads;
class SharedPageImagesRepository;

// The screen of one shared page: preview until the mode button takes the edit lease, then
// editing with saves 1200 ms after the last change; the status line tells the save state (a
// tap retries a failed save), a band names another account that is editing, a version
// conflict asks which text to keep, and leaving with unsaved text asks first. When the
// repository offers the image operations, an editor inserts images, uploaded under the page.
class SharedPageEditorPage : public QWidget, public UnsavedTextHolder {
    Q_OBJECT
public:
    // Picks image files: the attachment input's file dialog by default.
    using PickFiles =
        std::function<QCoro::Task<AttachmentPickResult>(AttachmentPickOptions, QWidget* parent)>;

    struct Config {
        // Inside the host's own pane: no back button unless `onBack` is given.
        bool embedded = false;
        std::function<void()> onBack{};
        SharedPageEditorController::Options controller{};
        // Opens the share dialog for the held page (owners only); none hides the button.
        std::function<void(SharedPageEditorPage*)> onShare{};
        PickFiles pickFiles{};
        // Pictures that another member linked by address are never fetched from this computer
        // or a private network around it (a page must not make this app ask a router or a
        // local service on the other member's behalf).
        RefusedPictureAddress refusedPictureAddress = local_addresses::isLocal;
        // Looks up the names of those pictures' hosts: the system's look-up when none.
        ResolvePictureHost resolvePictureHost{};
    };

    explicit SharedPageEditorPage(Config config, QWidget* parent = nullptr);

    // True when the screen may be left: nothing unsaved, discarded, or saved (the lease is
    // then given back); false when the user stays.
    QCoro::Task<bool> confirmExit();
    // The version history sheet; an editor restores an older version from it.
    QCoro::Task<void> showHistory();
    QCoro::Task<void> restoreVersion(qint64 version);
    // The editor's image picker: takes the lease, lets the user pick image files and uploads
    // them in order; gives their "attachment:" sources, or none at all after any failure
    // (told in a snack bar).
    QCoro::Task<QStringList> pickImages();
    // The view of one image embed.
    QWidget* imageView(const QUrl& source);
    // Back navigation: leaves at once while nothing is unsaved, else after confirmExit.
    QCoro::Task<void> back();
    // Saves unsaved text without asking, after a save that runs has ended.
    QCoro::Task<void> saveUnsavedText() override;
    bool holdsUnsavedText() const override;

    // The back action of an embedded editor (none hides the back button).
    void setOnBack(std::function<void()> onBack);

    SharedPageEditorController* controller() const { return controller_; }
    PageDocumentEditor* editor() const { return editor_; }
    // The image loads of this screen; none without the image operations.
    SharedPageImageLoads* imageLoads() const { return imageLoads_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void fitBar();
    void leaveRoute();
    QCoro::Task<void> showConflict(SharedPageEditorController::Conflict conflict);

    Config config_;
    SharedPageEditorController* controller_;
    QToolButton* back_;
    QWidget* bar_;
    QHBoxLayout* top_;
    QHBoxLayout* actions_;
    ElidedLineLabel* title_;
    ElidedLineLabel* status_;
    QPushButton* mode_;
    QToolButton* share_;
    QToolButton* history_;
    QStackedWidget* body_;
    QPushButton* retry_;
    QLabel* problem_;
    QLabel* banner_;
    PageDocumentEditor* editor_;
    std::shared_ptr<SharedPageImagesRepository> images_;
    SharedPageImageLoads* imageLoads_ = nullptr;
    // The mode button was pressed: once the switch is over, the keyboard goes where the new mode
    // is used.
    bool placeKeyboardAfterSwitch_ = false;
    // The conflict question on screen, and the newest conflict it answers.
    QPointer<QWidget> conflictDialog_;
    std::optional<SharedPageEditorController::Conflict> latestConflict_;
};

}  // namespace vellumby
