/*
 * Loads the images of a shared page once per id and shows them in views. A view's render calls
 * request, which returns the entry or starts fetch; when fetch ends it changes the entry and emits
 * updated, and the views of that id render again. The entries are shared by the views, and each
 * carries a serial number, so a fetch whose entry was replaced or dropped gives up instead of
 * overwriting the newer one.
 */
#include "ui/shared_pages/shared_page_images.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "domain/shared_pages/shared_pages_transport.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/pages/page_image_views.h"
#include "widgets/attachments/attachment_display.h"
#include "widgets/buttons.h"
#include "widgets/material_icon.h"

namespace vellumby {

namespace shared_page_images {

QString mimeTypeOf(const QString& fileName) {
    const QString lower = fileName.toLower();
    // Without a dot lastIndexOf gives -1, so mid starts at 0 and keeps the whole name;
    // "Scan.V2.PNG" gives "png".
    const QString extension = lower.mid(lower.lastIndexOf(QLatin1Char('.')) + 1);
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    return QStringLiteral("image/") + extension;
}

}  // namespace shared_page_images

SharedPageImageLoads::SharedPageImageLoads(std::shared_ptr<SharedPageImagesRepository> images,
                                           QString pageId, QObject* parent)
    : QObject(parent), images_(std::move(images)), pageId_(std::move(pageId)) {}

const SharedPageImageLoads::Entry& SharedPageImageLoads::request(const QString& imageId) {
    if (!entries_.contains(imageId)) {
        const quint64 serial = ++nextSerial_;
        // The entry goes in before fetch, which runs at once up to its first suspension and finds
        // its entry by this serial.
        entries_.insert(imageId, Entry{State::loading, QImage(), serial});
        ++loadsStarted_;
        fetch(imageId, serial);
    }
    // Looked up afresh, as fetch may already have changed it. The reference points into the hash,
    // so use it before entries_ changes again.
    return entries_[imageId];
}

// Decodes in the calling thread and replaces whatever entry the id had; the new serial makes a
// fetch still running for it give up.
void SharedPageImageLoads::putLoaded(const QString& imageId, const QByteArray& bytes) {
    entries_.insert(
        imageId,
        Entry{State::loaded, attachment_display::imageFromBytes(bytes, PageImageView::decodeBox()),
              ++nextSerial_});
    emit updated(imageId);
}

void SharedPageImageLoads::retry(const QString& imageId) {
    const auto it = entries_.constFind(imageId);
    if (it == entries_.constEnd() || it->state != State::failed) return;
    // The first view that renders after this signal finds no entry and starts the load; the others
    // join it.
    entries_.erase(it);
    emit updated(imageId);
}

QCoro::Task<void> SharedPageImageLoads::fetch(QString imageId, quint64 serial) {
    QPointer<SharedPageImageLoads> self(this);
    // Local copies, so the load has its repository and page id even if this object is destroyed
    // while it waits.
    const auto images = images_;
    const QString pageId = pageId_;
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await images->loadImage(pageId, imageId);
    } catch (const std::exception&) {
    }
    if (!self) co_return;
    const auto it = entries_.find(imageId);
    // A load dropped meanwhile (and perhaps started again) is not this one's any more.
    if (it == entries_.end() || it->serial != serial) co_return;
    // No bytes means that loadImage threw; the failed entry stays, so later renders do not ask the
    // server again by themselves.
    if (!bytes) {
        it->state = State::failed;
        emit updated(imageId);
        co_return;
    }
    // Decoded off the UI thread, to the size a view shows: another member's picture may name
    // far more pixels than its bytes suggest.
    auto decoding =
        attachment_display::decodeImageBytes(std::move(*bytes), PageImageView::decodeBox());
    QImage image = co_await std::move(decoding);
    if (!self) co_return;
    // Searched again because the hash may have changed during decoding, which leaves the earlier
    // iterator unusable.
    const auto decoded = entries_.find(imageId);
    if (decoded == entries_.end() || decoded->serial != serial) co_return;
    // Bytes that do not decode also count as loaded, with a null image: the view then shows a
    // broken icon, not the retry button.
    decoded->state = State::loaded;
    decoded->image = std::move(image);
    emit updated(imageId);
}

SharedPageImageView::SharedPageImageView(SharedPageImageLoads* loads, QString imageId,
                                         QWidget* parent)
    : QWidget(parent), loads_(loads), imageId_(std::move(imageId)) {
    setObjectName(QStringLiteral("shared-page-image"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    image_ = new PageImageView();
    column->addWidget(image_);
    retry_ = makeButton(ButtonStyle::text, QString());
    retry_->setObjectName(QStringLiteral("shared-page-image-retry"));
    retry_->setIcon(
        material_icons::icon(QStringLiteral("refresh"), QColor::fromRgb(theme::kPrimary)));
    column->addWidget(retry_, 0, Qt::AlignLeft);
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (loads_) loads_->retry(imageId_);
    });
    connect(loads, &SharedPageImageLoads::updated, this, [this](const QString& imageId) {
        if (imageId == imageId_) render();
    });
    connect(&translations(), &TranslationService::localeChanged, this,
            &SharedPageImageView::render);
    // Comes after the connections, since it may start the load whose updated signal this view
    // needs.
    render();
}

void SharedPageImageView::render() {
    retry_->setText(i18n::tr(QStringLiteral("document_editor.image_unavailable")));
    if (!loads_) return;
    // Rendering is what starts a load, also after a retry has dropped the entry.
    const SharedPageImageLoads::Entry& entry = loads_->request(imageId_);
    const bool failed = entry.state == SharedPageImageLoads::State::failed;
    if (entry.state == SharedPageImageLoads::State::loaded) {
        if (entry.image.isNull()) {
            image_->showBroken();
        } else if (!image_->isLoaded()) {
            image_->showImage(entry.image);
        }
    }
    image_->setVisible(!failed);
    retry_->setVisible(failed);
}

}  // namespace vellumby
