#pragma once

#include <QAbstractButton>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <optional>

#include "domain/attachments/attachment_ui_item.h"
#include "utils/stream.h"

class QLabel;
class QPushButton;
class QStackedLayout;

namespace vellumby {

class AttachmentUiAdapter;
class FlowLayout;
class Spinner;

// One attachment as a chip ("attachment_<id>"): the kind's icon and "name · size", or, when
// its transfer failed, an error icon and "name · size · error". Pressing it retries a failed
// transfer and opens the attachment otherwise; a failure shows a snack bar.
class AttachmentChip : public QAbstractButton {
    Q_OBJECT
public:
    AttachmentChip(AttachmentUiItem item, std::shared_ptr<AttachmentUiAdapter> adapter,
                   QWidget* parent = nullptr);

    const AttachmentUiItem& item() const { return item_; }
    void setItem(AttachmentUiItem item);
    // The chip's one line, before eliding.
    QString label() const;
    QString iconName() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> press();

    AttachmentUiItem item_;
    std::shared_ptr<AttachmentUiAdapter> adapter_;
};

// The preview of an image attachment within 360 x 240: while its local copy is prepared, a
// card ("attachment_placeholder_<id>") with a progress indicator, the file's name and size
// and its download's phase; the picture ("attachment_preview_<id>", rounded corners) once it
// is; and the item's chip when there is no copy or it cannot be decoded, with why the copy
// could not be had ("attachment_image_problem_<id>") and a Retry ("attachment_image_retry_<id>")
// that asks for it again. The copy is asked for again
// only when the adapter, the content or the storage key changed, or the item became ready.
// Pressing the picture opens the viewer.
class AttachmentImage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 360;
    static constexpr int kMaxHeight = 240;

    AttachmentImage(AttachmentUiItem item, std::shared_ptr<AttachmentUiAdapter> adapter,
                    QWidget* parent = nullptr);

    void setItem(AttachmentUiItem item, std::shared_ptr<AttachmentUiAdapter> adapter);
    const AttachmentUiItem& item() const { return item_; }
    enum class State { pending, failed, shown };
    State state() const { return state_; }
    // How many times the local copy was asked for.
    int requests() const { return requests_; }

    QSize sizeHint() const override;

private:
    QCoro::Task<void> request();
    void render();

    AttachmentUiItem item_;
    std::shared_ptr<AttachmentUiAdapter> adapter_;
    State state_ = State::pending;
    int requests_ = 0;
    int generation_ = 0;
    QImage image_;
    QStackedLayout* stack_;
    Spinner* spinner_;
    QLabel* placeholderText_;
    AttachmentChip* chip_;
    QWidget* chipBox_;
    QLabel* problem_;
    QPushButton* retry_;
    QAbstractButton* picture_;
    // Why the local copy could not be had; empty when it was had (or not asked for yet).
    QString failure_;
};

// The attachments of one parent under it, in rows that wrap: images as previews, everything
// else as chips. Follows the adapter's live list; an empty list shows nothing.
class AttachmentInlineList : public QWidget {
    Q_OBJECT
public:
    AttachmentInlineList(QString parentId, std::shared_ptr<AttachmentUiAdapter> adapter,
                         QWidget* parent = nullptr);

    void setSource(QString parentId, std::shared_ptr<AttachmentUiAdapter> adapter);
    const QList<AttachmentUiItem>& items() const { return items_; }

signals:
    // A new list arrived (after the widgets follow it).
    void itemsChanged();

private:
    void subscribe();
    void render();

    QString parentId_;
    std::shared_ptr<AttachmentUiAdapter> adapter_;
    Subscription subscription_;
    QList<AttachmentUiItem> items_;
    QHash<QString, QPointer<QWidget>> views_;
    FlowLayout* flow_;
};

// An "attachment:" image embed of a page: the preview of the parent's attachment with that
// id, or the text "image unavailable" while there is none (also before the first list).
class DocumentAttachmentImage : public QWidget {
    Q_OBJECT
public:
    DocumentAttachmentImage(QString parentId, QString attachmentId,
                            std::shared_ptr<AttachmentUiAdapter> adapter,
                            QWidget* parent = nullptr);

    void setSource(QString parentId, std::shared_ptr<AttachmentUiAdapter> adapter);
    AttachmentImage* image() const { return image_; }

private:
    void subscribe();
    void render(const QList<AttachmentUiItem>& items);

    QString parentId_;
    QString attachmentId_;
    std::shared_ptr<AttachmentUiAdapter> adapter_;
    Subscription subscription_;
    QLabel* unavailable_;
    QPointer<AttachmentImage> image_;
};

}  // namespace vellumby
