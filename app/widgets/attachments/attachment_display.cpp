#include "widgets/attachments/attachment_display.h"

#include <QApplication>
#include <QBuffer>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollBar>
#include <QThreadPool>
#include <QWheelEvent>

#include "data/attachments/attachment_file_io.h"
#include "data/attachments/attachment_ui_adapter.h"
#include "domain/attachments/attachment_errors.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"
#include "widgets/material_icon.h"

namespace vellumby {

namespace attachment_display {

namespace {

// The error codes that have a text of their own.
struct CodeText {
    const char* code;
    const char* key;
};
constexpr CodeText kErrorTexts[] = {
    {"duplicate_content", "home.knowledge_base_page.attachment_manager.errors.duplicate"},
    {"local_blob_missing", "home.knowledge_base_page.attachment_manager.errors.missing_local"},
    {"local_blob_unreadable",
     "home.knowledge_base_page.attachment_manager.errors.unreadable_local"},
    {"download_failed", "home.knowledge_base_page.attachment_manager.errors.download"},
    {"selection_rejected", "home.knowledge_base_page.attachment_manager.errors.rejected"},
};

QString genericFailure(const std::optional<QString>& code) {
    return userFacingErrorForCode(code, {.retryable = true}).message();
}

// The largest image the viewer and the previews decode (pixels on a side).
constexpr int kMaxDecodedSide = 8192;

}  // namespace

QString formatSize(qint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

QString isolatedName(const QString& name) { return QChar(0x2068) + name + QChar(0x2069); }

QString rejectedText(const QList<RejectedAttachment>& rejected) {
    QStringList names;
    for (const auto& file : rejected) names << isolatedName(file.name);
    return i18n::tr(QStringLiteral("home.knowledge_base_page.attachment_manager.snackbar.rejected"),
                    {{QStringLiteral("files"), names.join(QStringLiteral(", "))}});
}

QString phaseLabel(const AttachmentUiItem& item) {
    switch (item.phase) {
        case AttachmentUiPhase::ready:
            return i18n::tr(
                QStringLiteral("home.knowledge_base_page.attachment_manager.status.ready"));
        case AttachmentUiPhase::localOnly:
            return i18n::tr(
                QStringLiteral("home.knowledge_base_page.attachment_manager.status.local_only"));
        case AttachmentUiPhase::uploadPending:
            return i18n::tr(QStringLiteral(
                "home.knowledge_base_page.attachment_manager.status.upload_pending"));
        case AttachmentUiPhase::uploading:
            return i18n::tr(
                QStringLiteral("home.knowledge_base_page.attachment_manager.status.uploading"));
        case AttachmentUiPhase::downloadPending:
            return i18n::tr(QStringLiteral(
                "home.knowledge_base_page.attachment_manager.status.download_pending"));
        case AttachmentUiPhase::downloading:
            return i18n::tr(
                QStringLiteral("home.knowledge_base_page.attachment_manager.status.downloading"));
        case AttachmentUiPhase::failed:
            return genericFailure(item.lastErrorCode);
    }
    return QString();
}

QString errorLabel(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const AttachmentUiException& error) {
        for (const auto& entry : kErrorTexts) {
            if (error.code() == QLatin1String(entry.code))
                return i18n::tr(QString::fromLatin1(entry.key));
        }
        return genericFailure(error.code());
    } catch (...) {
    }
    return genericFailure(std::nullopt);
}

namespace {

// Whether the reader found its image in one of the formats that are taken as pictures. Every
// picture here may come from someone else (a pulled attachment, another member's page, an
// address on the web), whatever its name says: the decoders of other formats the system may
// have (SVG with its references to other files, TIFF, TGA, XBM...) never see it.
bool isPictureFormat(QImageReader& reader) {
    const QByteArray format = reader.format().toLower();
    for (const char* accepted : {"png", "jpeg", "jpg", "gif", "webp", "bmp"}) {
        if (format == accepted) return true;
    }
    return false;
}

// What a JPEG's decoder may hold for a whole picture: the limit of Qt's image readers.
qint64 jpegWholePictureBudget() {
    const int mebibytes = QImageReader::allocationLimit();
    return qint64(mebibytes > 0 ? mebibytes : 256) * 1024 * 1024;
}

// Whether the JPEG that `device` holds from its current place decodes within
// jpegWholePictureBudget. A progressive JPEG, or one whose first scan leaves components out,
// makes the decoder hold every coefficient of the picture at once (two bytes each, 64 a block of
// 8 by 8 pixels), however small the file: a few hundred bytes can name 65,500 pixels a side and
// so gigabytes of memory. The header is read up to the first scan; the device is left where it
// was. A header that cannot be read to its first scan does not pass.
bool jpegFitsBudget(QIODevice& device) {
    if (device.isSequential()) return false;
    const qint64 start = device.pos();
    const auto restore = qScopeGuard([&] { device.seek(start); });
    if (device.read(2) != QByteArrayView("\xFF\xD8")) return false;
    struct Sampling {
        int horizontal;
        int vertical;
    };
    std::vector<Sampling> components;
    qint64 width = 0;
    qint64 height = 0;
    bool progressive = false;
    for (int segment = 0; segment < 4096; ++segment) {
        // The next marker: anything before its 0xFF is skipped, as the decoder does.
        char byte = 0;
        do {
            if (!device.getChar(&byte)) return false;
        } while (uchar(byte) != 0xFF);
        do {
            if (!device.getChar(&byte)) return false;
        } while (uchar(byte) == 0xFF);
        const uchar marker = uchar(byte);
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        if (marker == 0xD9) return true;  // no scan: nothing is decoded
        const QByteArray length = device.read(2);
        if (length.size() != 2) return false;
        const int payload = ((uchar(length[0]) << 8) | uchar(length[1])) - 2;
        if (payload < 0) return false;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && components.empty()) {
            const QByteArray header = device.read(payload);
            if (header.size() != payload || payload < 6) return false;
            height = (uchar(header[1]) << 8) | uchar(header[2]);
            width = (uchar(header[3]) << 8) | uchar(header[4]);
            const int count = uchar(header[5]);
            if (count == 0 || payload < 6 + 3 * count) return false;
            for (int i = 0; i < count; ++i) {
                const uchar factors = uchar(header[6 + 3 * i + 1]);
                components.push_back({factors >> 4, factors & 0x0F});
            }
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            continue;
        }
        if (marker == 0xDA) {
            const QByteArray scan = device.read(1);
            if (components.empty() || scan.size() != 1) return false;
            if (!progressive && qsizetype(uchar(scan[0])) >= qsizetype(components.size()))
                return true;  // one scan of every component: decoded a band at a time
            int most = 1;
            int tallest = 1;
            for (const Sampling& c : components) {
                if (c.horizontal < 1 || c.horizontal > 4 || c.vertical < 1 || c.vertical > 4)
                    return false;
                most = std::max(most, c.horizontal);
                tallest = std::max(tallest, c.vertical);
            }
            qint64 bytes = 0;
            for (const Sampling& c : components) {
                const auto blocks = [](qint64 pixels, int factor, int largest) {
                    const qint64 count = (pixels * factor + 8 * largest - 1) / (8 * largest);
                    return (count + factor - 1) / factor * factor;
                };
                bytes += blocks(width, c.horizontal, most) * blocks(height, c.vertical, tallest) *
                         64 * 2;
            }
            return bytes <= jpegWholePictureBudget();
        }
        if (!device.seek(device.pos() + payload)) return false;
    }
    return false;
}

// Decodes the reader's image, scaled down to fit `bound` (kMaxDecodedSide on each side unless
// a smaller box is asked); nothing for an image in a format that is not a picture's, nor for a
// JPEG whose decoding would hold more than the readers' limit.
QImage readBounded(QImageReader& reader, QSize bound = QSize(kMaxDecodedSide, kMaxDecodedSide)) {
    reader.setDecideFormatFromContent(true);
    if (!isPictureFormat(reader)) return QImage();
    const QByteArray format = reader.format().toLower();
    if ((format == "jpeg" || format == "jpg") && !jpegFitsBudget(*reader.device())) return QImage();
    reader.setAutoTransform(true);
    if (!bound.isValid()) bound = QSize(kMaxDecodedSide, kMaxDecodedSide);
    bound = bound.boundedTo(QSize(kMaxDecodedSide, kMaxDecodedSide));
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > bound.width() || size.height() > bound.height()))
        reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio));
    return reader.read();
}

}  // namespace

QImage imageFromBytes(const QByteArray& bytes, QSize box) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readBounded(reader, box);
}

QImage loadImage(const QUrl& uri) {
    if (uri.scheme() == QLatin1String("data")) {
        // data:[<type>][;base64],<payload>
        const QString text = uri.toString(QUrl::FullyEncoded);
        const qsizetype comma = text.indexOf(QLatin1Char(','));
        if (comma < 0) return QImage();
        const QString header = text.mid(5, comma - 5);
        const QByteArray payload = QByteArray::fromPercentEncoding(text.mid(comma + 1).toLatin1());
        return imageFromBytes(
            header.endsWith(QLatin1String(";base64")) ? QByteArray::fromBase64(payload) : payload);
    }
    if (!uri.isLocalFile()) return QImage();
    QImageReader reader(uri.toLocalFile());
    return readBounded(reader);
}

namespace {

// Two threads: pictures coming into view decode side by side without crowding the others.
QThreadPool& decodingPool() {
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(2);
    }
    return *pool;
}

}  // namespace

QCoro::Task<QImage> decodeImage(QUrl uri, QSize box) {
    std::function<QImage()> decoding = [uri, box]() -> QImage {
        if (!uri.isLocalFile()) return loadImage(uri);
        QImageReader reader(uri.toLocalFile());
        return readBounded(reader, box);
    };
    co_return co_await attachment_io::offThread(decodingPool(), std::move(decoding));
}

QCoro::Task<QImage> decodeImageBytes(QByteArray bytes, QSize box) {
    std::function<QImage()> decoding = [bytes = std::move(bytes), box]() -> QImage {
        return imageFromBytes(bytes, box);
    };
    co_return co_await attachment_io::offThread(decodingPool(), std::move(decoding));
}

QString iconOf(RepositoryAttachmentKind kind) {
    switch (kind) {
        case RepositoryAttachmentKind::image:
            return QStringLiteral("image");
        case RepositoryAttachmentKind::document:
            return QStringLiteral("description");
        case RepositoryAttachmentKind::video:
            return QStringLiteral("movie");
        case RepositoryAttachmentKind::other:
            break;
    }
    return QStringLiteral("insert_drive_file");
}

QCoro::Task<void> openAttachment(QWidget* context, std::shared_ptr<AttachmentUiAdapter> adapter,
                                 AttachmentUiItem item) {
    QPointer<QWidget> guard(context);
    if (item.record.kind != RepositoryAttachmentKind::image) {
        auto opening = adapter->open(item);
        co_await std::move(opening);
        co_return;
    }
    auto preparing = adapter->prepareOpen(item);
    const QUrl uri = co_await std::move(preparing);
    if (!guard) co_return;
    auto* viewer = new FullscreenImageViewer(guard, loadImage(uri), item.record.displayName);
    co_await viewer->run();
}

}  // namespace attachment_display

ImageViewerCloseButton::ImageViewerCloseButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("image_viewer_close"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(i18n::tr(QStringLiteral("common.close")));
    setAccessibleName(toolTip());
}

void ImageViewerCloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(material_icons::font(28));
    const QRect area = rect();
    const QString glyph = QStringLiteral("close");
    // A thin black outline: the glyph shifted one point to each diagonal, then white on top.
    painter.setPen(Qt::black);
    for (const QPoint offset : {QPoint(-1, -1), QPoint(1, -1), QPoint(-1, 1), QPoint(1, 1)}) {
        painter.drawText(area.translated(offset), Qt::AlignCenter, glyph);
    }
    painter.setPen(isDown() ? QColor(0xDDDDDD) : QColor(Qt::white));
    painter.drawText(area, Qt::AlignCenter, glyph);
    if (hasFocus()) {
        // Reached with Tab: a white ring, outlined in black as the glyph is, shows it.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        const QRectF ring = QRectF(area).adjusted(3, 3, -3, -3);
        painter.setPen(QPen(Qt::black, 4));
        painter.drawEllipse(ring);
        painter.setPen(QPen(Qt::white, 2));
        painter.drawEllipse(ring);
    }
}

namespace {

// A view that zooms with the wheel around the pointer and pans by dragging.
class ZoomingView : public QGraphicsView {
public:
    using QGraphicsView::QGraphicsView;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QGraphicsView::resizeEvent(event);
        if (zoomed_) return;
        // Fitted inside the window, never enlarged beyond its own size, until the user zooms.
        fitInView(sceneRect(), Qt::KeepAspectRatio);
        if (transform().m11() > 1.0) resetTransform();
    }
    void wheelEvent(QWheelEvent* event) override {
        zoomBy(event->angleDelta().y() > 0 ? 1.25 : 0.8);
        event->accept();
    }

public:
    // A step closer (above 1) or further (below 1), between 5 per cent and 16 times the size.
    void zoomBy(double factor) {
        zoomed_ = true;
        const double current = transform().m11();
        if ((factor > 1 && current > 16) || (factor < 1 && current < 0.05)) return;
        scale(factor, factor);
    }
    // The keys of the zoom: + (or =) closer and - further, about the middle of the view; 0 back
    // to the fitted picture. Answers whether `key` is one of them.
    bool zoomKey(int key) {
        if (key != Qt::Key_Plus && key != Qt::Key_Equal && key != Qt::Key_Minus && key != Qt::Key_0)
            return false;
        const ViewportAnchor anchor = transformationAnchor();
        setTransformationAnchor(QGraphicsView::AnchorViewCenter);
        if (key == Qt::Key_0) {
            zoomed_ = false;
            resetTransform();
            fitInView(sceneRect(), Qt::KeepAspectRatio);
            if (transform().m11() > 1.0) resetTransform();
        } else {
            zoomBy(key == Qt::Key_Minus ? 0.8 : 1.25);
        }
        setTransformationAnchor(anchor);
        return true;
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier) ||
            !zoomKey(event->key())) {
            QGraphicsView::keyPressEvent(event);
            return;
        }
        event->accept();
    }

private:
    bool zoomed_ = false;
};

}  // namespace

FullscreenImageViewer::FullscreenImageViewer(QWidget* context, const QImage& image,
                                             const QString& accessibleName)
    : WindowOverlay(context) {
    setObjectName(QStringLiteral("fullscreen_image_viewer"));
    setFocusPolicy(Qt::StrongFocus);
    hide();
    if (!image.isNull()) {
        showsImage_ = true;
        auto* scene = new QGraphicsScene(this);
        auto* item = scene->addPixmap(QPixmap::fromImage(image));
        item->setTransformationMode(Qt::SmoothTransformation);
        view_ = new ZoomingView(scene, this);
        view_->setObjectName(QStringLiteral("image_viewer_image"));
        view_->setAccessibleName(accessibleName);
        view_->setFrameShape(QFrame::NoFrame);
        view_->setBackgroundBrush(Qt::black);
        view_->setStyleSheet(QStringLiteral("background: black; border: none;"));
        view_->setDragMode(QGraphicsView::ScrollHandDrag);
        view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view_->setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
        view_->setAlignment(Qt::AlignCenter);
    } else {
        broken_ = new QLabel(this);
        broken_->setObjectName(QStringLiteral("image_viewer_broken"));
        broken_->setAccessibleName(accessibleName);
        broken_->setAlignment(Qt::AlignCenter);
        broken_->setFont(material_icons::font(48));
        broken_->setText(QStringLiteral("broken_image"));
        broken_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    }
    close_ = new ImageViewerCloseButton(this);
    connect(close_, &QAbstractButton::clicked, this, &FullscreenImageViewer::finish);
}

QCoro::Task<void> FullscreenImageViewer::run() {
    QPointer<FullscreenImageViewer> self(this);
    const PendingResult result = result_;
    previousFocus_ = QApplication::focusWidget();
    if (parentWidget()) {
        place();
    } else {
        resize(800, 600);
    }
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
    co_await result.wait();
    if (self) self->deleteLater();
}

void FullscreenImageViewer::finish() {
    if (result_.isDelivered()) return;
    result_.deliver(QVariant());
    hide();
    if (previousFocus_) previousFocus_->setFocus(Qt::PopupFocusReason);
}

void FullscreenImageViewer::placeIn(const QRect& area) { setGeometry(area); }

bool FullscreenImageViewer::event(QEvent* event) {
    // The window's shortcuts wait while the viewer is open.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return WindowOverlay::event(event);
}

void FullscreenImageViewer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        finish();
    } else if (view_) {
        // The viewer opens with the keyboard on itself: the zoom's keys, and the arrows and
        // page keys that move a zoomed picture, work from the start as on the picture.
        QCoreApplication::sendEvent(view_, event);
    }
    event->accept();
}

void FullscreenImageViewer::mousePressEvent(QMouseEvent* event) { event->accept(); }

void FullscreenImageViewer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void FullscreenImageViewer::resizeEvent(QResizeEvent* event) {
    WindowOverlay::resizeEvent(event);
    if (view_) view_->setGeometry(rect());
    if (broken_) broken_->setGeometry(rect());
    const QSize button = close_->sizeHint();
    close_->setGeometry(width() - 16 - button.width(), 16, button.width(), button.height());
    close_->raise();
}

}  // namespace vellumby
