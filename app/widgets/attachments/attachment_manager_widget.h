#pragma once

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "domain/attachments/attachment_ui_item.h"
#include "models/attachment.h"
#include "utils/stream.h"
#include "widgets/keyboard_return.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vellumby {

class AttachmentUiAdapter;
class FlowLayout;
class Spinner;

// Collects files from the picker or the clipboard, given the number and the total bytes of
// the attachments the note already has (stored and pending).
using AttachmentSource =
    std::function<QCoro::Task<AttachmentPickResult>(int existingCount, qint64 existingBytes)>;

struct AttachmentManagerParams {
    QString noteId{};
    std::shared_ptr<AttachmentUiAdapter> adapter{};
    AttachmentSource onPick{};
    // None hides the paste hint and the paste keys.
    AttachmentSource onPaste{};
    std::function<void()> onClose{};
};

// The panel in which the user manages one note's attachments ("attachment_manager"): the
// stored ones with their transfer state, files picked ("attachment_manager_add") or pasted
// (Ctrl+V, Meta+V) but not stored yet, and stored ones marked to be taken off the note. Apply
// ("attachment_manager_apply") stores the pending files, takes the marked ones off and closes;
// cancel ("attachment_manager_cancel") closes and stores nothing. Below 560 wide it uses its
// narrow form.
class AttachmentManagerWidget : public QFrame {
    Q_OBJECT
public:
    static constexpr int kNarrowBelow = 560;
    static constexpr int kWideTileWidth = 320;

    explicit AttachmentManagerWidget(AttachmentManagerParams params, QWidget* parent = nullptr);

    bool isBusy() const { return busy_; }
    bool isNarrow() const { return narrow_; }
    const QList<PendingAttachment>& pending() const { return pending_; }
    // Stored attachments shown (not marked) plus pending files.
    int count() const;

    QCoro::Task<void> pick();
    QCoro::Task<void> paste();
    QCoro::Task<void> apply();
    // Marks a stored attachment to be taken off the note on apply.
    void markForUnlink(const AttachmentRecord& record);
    void removePending(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The stored attachments not marked, and the pending files: their number and bytes.
    QCoro::Task<std::pair<int, qint64>> existingAmounts();
    void reportRejected(const QList<RejectedAttachment>& rejected);
    void showError(std::exception_ptr failure);
    QCoro::Task<void> retry(AttachmentUiItem item);
    QCoro::Task<void> open(AttachmentUiItem item);
    QCoro::Task<void> deleteEverywhere(AttachmentUiItem item);
    QCoro::Task<void> showMenu(AttachmentUiItem item, QWidget* anchor);
    QList<AttachmentUiItem> visibleStored() const;
    void setBusy(bool busy);
    // Once the live list holds the files just stored (or `now`, at the apply's end), they are
    // no longer pending and the list shows as it is.
    void takeStoredFiles(bool now);
    // Scrolls every view that the panel lies in so that it shows (its top first when taller).
    void revealInScrollAreas();
    void render();
    void renderList();
    void placeActions();

    AttachmentManagerParams params_;
    Subscription subscription_;
    QList<AttachmentUiItem> stored_;
    // While the pending files are being stored: the stored attachments as they were before,
    // shown with the pending files until the live list holds the new attachments (each would
    // show twice meanwhile, and the stored ones alone would come in one by one after).
    std::optional<QList<AttachmentUiItem>> storedBeforeAdd_;
    // The attachments the apply stored that the live list has not shown yet.
    QSet<QString> storing_;
    QList<PendingAttachment> pending_;
    // In marking order.
    QList<AttachmentRecord> marked_;
    bool busy_ = false;
    bool narrow_ = true;
    // Brought into the sight of the views it scrolls in, once, when first shown.
    bool revealed_ = false;

    QLabel* title_;
    QLabel* count_;
    Spinner* spinner_;
    QWidget* compactList_;
    QVBoxLayout* compactLayout_;
    QWidget* wideList_;
    FlowLayout* wideLayout_;
    QLabel* empty_;
    QWidget* pasteHint_;
    QWidget* compactActions_;
    QWidget* wideActions_;
    QPushButton* add_;
    QPushButton* cancel_;
    QPushButton* apply_;
    // Add, cancel and apply step aside while a pick, a paste or an apply runs; the one that had
    // the keyboard gets it back afterwards.
    std::vector<KeyboardReturn> keyboards_;
};

}  // namespace vellumby
