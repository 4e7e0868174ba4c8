#pragma once

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <exception>
#include <memory>

#include "domain/attachments/attachment_ui_item.h"
#include "models/attachment.h"
#include "widgets/pending_result.h"
#include "widgets/window_overlay.h"

class QGraphicsView;
class QLabel;

namespace vellumby {

class AttachmentUiAdapter;

// What every attachment view shows of an attachment and how it opens one.
namespace attachment_display {

// "1023 B", "1.0 KB" (from 1024 bytes), "1.0 MB" (from 1 MiB), one decimal.
QString formatSize(qint64 bytes);
// A file's name as it goes into a line with other text: isolated (first strong isolate ...
// pop directional isolate), so that direction marks in the name (a right-to-left override)
// turn neither the rest of the line around nor the name's neighbours.
QString isolatedName(const QString& name);
// The snack bar's text that names the files the picker or the clipboard refused.
QString rejectedText(const QList<RejectedAttachment>& rejected);
// The item's transfer phase in words; a failed item names its last transfer error.
QString phaseLabel(const AttachmentUiItem& item);
// The text shown for a failed attachment action.
QString errorLabel(std::exception_ptr failure);
// The image that `uri` names: the bytes of a "data" URI, else the local file. A null image
// when it cannot be read or decoded.
QImage loadImage(const QUrl& uri);
// `loadImage` on a decoding thread, scaled down to fit `box` (a preview never holds more pixels
// than it can show): a page of many pictures never decodes them on the UI thread.
QCoro::Task<QImage> decodeImage(QUrl uri, QSize box);
// The image that `bytes` hold, scaled down like `loadImage` (and to fit `box` when one is
// given); a null image when they do not decode.
QImage imageFromBytes(const QByteArray& bytes, QSize box = QSize());
// `imageFromBytes` on the decoding thread of `decodeImage`, scaled down to fit `box`: the
// pictures that others put into a page are read where they cannot hold up the screen, and a
// small file that names a huge picture is never kept at its full size.
QCoro::Task<QImage> decodeImageBytes(QByteArray bytes, QSize box);
// The Material icon of an attachment kind.
QString iconOf(RepositoryAttachmentKind kind);

// Opens one attachment over the window of `context`: prepares a verified local copy (it may be
// downloaded first), then shows an image in the full-screen viewer (completing when it is
// closed) or hands any other file to the system ("open_failed" when nothing opens it). Stops
// after the copy is ready when `context` is gone. Failures reach the caller.
QCoro::Task<void> openAttachment(QWidget* context, std::shared_ptr<AttachmentUiAdapter> adapter,
                                 AttachmentUiItem item);

}  // namespace attachment_display

// The viewer's close button: the close icon in white with a thin black outline.
class ImageViewerCloseButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ImageViewerCloseButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(40, 40); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One image over the whole window on black ("fullscreen_image_viewer"): fitted at first, then
// zoomed with the wheel or the keys + and - (0 fits it again) and panned by dragging or with
// the arrow keys. An image that cannot be decoded shows a white
// broken-image icon. The close button ("image_viewer_close", 16 from the top and right edges)
// and Esc close it. Like a dialog it lies inside the window and keeps the keyboard while open.
class FullscreenImageViewer : public WindowOverlay {
    Q_OBJECT
public:
    FullscreenImageViewer(QWidget* context, const QImage& image, const QString& accessibleName);

    bool showsImage() const { return showsImage_; }
    // Opens the viewer and completes when it is closed; it deletes itself afterwards.
    QCoro::Task<void> run();
    // Closes the viewer.
    void finish();

protected:
    void placeIn(const QRect& area) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QGraphicsView* view_ = nullptr;
    QLabel* broken_ = nullptr;
    ImageViewerCloseButton* close_;
    PendingResult result_;
    bool showsImage_ = false;
    QPointer<QWidget> previousFocus_;
};

}  // namespace vellumby
