#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "data/attachments/attachment_input.h"
#include "domain/entities/private_page_record.h"
#include "utils/async_event.h"
#include "widgets/unsaved_text.h"

class QLabel;
class QPushButton;
class QTimer;

namespace vellumby {

class AttachmentUiAdapter;
class Breakpoint;
class PageDocumentEditor;
class PagesViewModel;

// The screen of one private page ("page-document-<id>"): the page in preview, or in editing
// after the mode toggle; the text is saved 900 ms after the last change, the status row tells
// the save state (with a retry after a failure), images are added as attachments of the
// page, and leaving waits for a save of unsaved text.
class PrivatePageDocument : public QWidget, public UnsavedTextHolder {
    Q_OBJECT
public:
    static constexpr int kAutosaveDelayMs = 900;
    // Below this width the mode toggle shows only its icon (its label its tool tip), so that
    // the header's title keeps the room to be read; so does it until the page has been given its
    // width (`Breakpoint`), lest the label's width push a narrow window wider.
    static constexpr int kIconOnlyToggleWidth = 480;

    // Picks image files for the page: the attachment input's file dialog by default.
    using PickFiles =
        std::function<QCoro::Task<AttachmentPickResult>(AttachmentPickOptions, QWidget* parent)>;

    struct Services {
        PagesViewModel* model = nullptr;
        std::shared_ptr<AttachmentUiAdapter> attachments{};
        PickFiles pickFiles{};
        std::function<void(QString title)> onOpenWikiLink{};
    };

    PrivatePageDocument(PrivatePageRecord page, QWidget* header, Services services,
                        QWidget* parent = nullptr);
    // Starts a background save of unsaved text (its failure leaves the text in the model).
    ~PrivatePageDocument() override;

    // Saves unsaved text; true when nothing is left unsaved.
    QCoro::Task<bool> save();
    QCoro::Task<void> saveUnsavedText() override;
    bool holdsUnsavedText() const override;
    // Leaves when nothing is unsaved, else after a successful save: pops the navigator's page
    // when this screen is on top of one. True when it may be left.
    QCoro::Task<bool> leave();
    // The page as the live list delivers it now. While typed text waits to be saved, the page
    // stays as the editor read it: the save puts only what the user changed onto the page as
    // it is by then, and meets a change of the content made elsewhere meanwhile as a conflict.
    void setPage(PrivatePageRecord page);
    void setHighlightKeywords(QStringList keywords);
    // Goes to editing, as the mode toggle does from the preview (nothing while editing).
    void startEditing();

    const PrivatePageRecord& page() const { return page_; }
    const QString& text() const { return text_; }
    bool hasUnsavedText() const { return text_ != lastSaved_; }
    bool isEditing() const { return editing_; }
    bool isSaving() const { return bool(running_); }
    bool autosavePending() const;
    void setAutosaveDelay(int ms);
    PageDocumentEditor* editor() const { return editor_; }
    // The status line's text.
    QString statusText() const;

    // The editor's image picker: the sources of the images added to the page.
    QCoro::Task<QStringList> pickImages();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct RunningSave {
        AsyncEvent done;
        bool ok = false;
    };

    void changed(const QString& text);
    QCoro::Task<bool> saveOnce(QString text);
    QCoro::Task<void> toggleMode();
    QWidget* imageView(const QUrl& source, bool publicOnly);
    void renderMode();
    void renderStatus();

    PrivatePageRecord page_;
    Services services_;
    QPointer<PagesViewModel> model_;
    QString text_;
    QString lastSaved_;
    std::optional<QString> saveError_;
    // Set when the last save met a change made elsewhere as a conflict the user decides.
    bool savedInConflict_ = false;
    std::shared_ptr<RunningSave> running_;
    bool editing_ = false;
    QTimer* autosave_;
    QPushButton* toggle_;
    Breakpoint* toggleWidth_;
    PageDocumentEditor* editor_;
    QLabel* status_;
    QLabel* error_;
    QPushButton* retry_;
};

}  // namespace vellumby
