#include "ui/pages/page_image_views.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/async_event.h"
#include "widgets/attachments/attachment_display.h"
#include "widgets/attachments/attachment_inline_list.h"
#include "widgets/material_icon.h"
#include "widgets/spinner.h"

namespace vellumby {

namespace {

constexpr int kMaxWidth = PageImageView::kMaxWidth;
constexpr int kMaxHeight = PageImageView::kMaxHeight;

// The one network access of the pictures of pages. A manager of a picture's own would start a
// thread of its own for every picture shown, and a page that another member filled with
// linked pictures would start hundreds.
QNetworkAccessManager& pictureNetwork() {
    static QPointer<QNetworkAccessManager> network;
    if (!network) network = new QNetworkAccessManager(QCoreApplication::instance());
    return *network;
}

// Shows the image that `bytes` hold in `view`, decoded on the decoding thread.
QCoro::Task<void> showNetworkImage(QPointer<PageImageView> view, QByteArray bytes) {
    auto decoding =
        attachment_display::decodeImageBytes(std::move(bytes), PageImageView::decodeBox());
    const QImage image = co_await std::move(decoding);
    if (!view) co_return;
    if (image.isNull()) {
        view->showBroken();
    } else {
        view->showImage(image);
    }
}

}  // namespace

PageImageView::PageImageView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("page-image"));
    spinner_ = new Spinner(24, this);
}

QSize PageImageView::sizeHint() const {
    if (image_.isNull()) return {broken_ ? 48 : kMaxWidth / 2, broken_ ? 48 : 120};
    return image_.size().scaled(image_.size().boundedTo(QSize(kMaxWidth, kMaxHeight)),
                                Qt::KeepAspectRatio);
}

void PageImageView::showImage(const QImage& image) {
    image_ = image;
    broken_ = false;
    spinner_->hide();
    updateGeometry();
    update();
}

void PageImageView::showBroken() {
    broken_ = true;
    spinner_->hide();
    if (!brokenIcon_) {
        auto* icon = new MaterialIcon(QStringLiteral("broken_image"), 40, this);
        icon->setObjectName(QStringLiteral("document-broken-image"));
        icon->setColour(QColor::fromRgb(theme::kSecondaryText));
        brokenIcon_ = icon;
    }
    brokenIcon_->show();
    brokenIcon_->move(0, 0);
    updateGeometry();
    update();
}

void PageImageView::resizeEvent(QResizeEvent*) {
    const QSize size = spinner_->sizeHint();
    spinner_->setGeometry(
        QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void PageImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (image_.isNull()) {
        if (!broken_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgb(theme::kCard));
            painter.drawRoundedRect(rect(), 8, 8);
        }
        return;
    }
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(QPoint(0, 0), fitted), image_);
}

namespace {

// Whether the host of an address may be asked for a picture: a literal address that is not
// refused, or a name that resolves only to addresses that are not.
QCoro::Task<bool> pictureHostAllowed(QString host, RefusedPictureAddress refused) {
    QHostAddress literal;
    if (literal.setAddress(host)) co_return !refused(literal);
    auto answer = std::make_shared<QHostInfo>();
    AsyncEvent resolved;
    QHostInfo::lookupHost(host, QCoreApplication::instance(),
                          [answer, resolved](const QHostInfo& info) mutable {
                              *answer = info;
                              resolved.set();
                          });
    co_await resolved;
    if (answer->error() != QHostInfo::NoError || answer->addresses().isEmpty()) co_return false;
    for (const QHostAddress& address : answer->addresses())
        if (refused(address)) co_return false;
    co_return true;
}

// Lets the reply follow a redirect to `target` once its host is found allowed; never from
// https to http.
QCoro::Task<void> followPictureRedirect(QPointer<QNetworkReply> reply, QUrl target,
                                        RefusedPictureAddress refused) {
    const QUrl next = reply->url().resolved(target);
    const QString scheme = next.scheme().toLower();
    bool allowed =
        scheme == QLatin1String("https") ||
        (scheme == QLatin1String("http") &&
         reply->url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0);
    if (allowed) {
        auto checking = pictureHostAllowed(next.host(), refused);
        allowed = co_await std::move(checking);
    }
    if (!reply) co_return;
    if (allowed) {
        emit reply->redirectAllowed();
    } else {
        reply->abort();
    }
}

void downloadPicture(PageImageView* view, const QUrl& url, const RefusedPictureAddress& refused) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         refused ? QNetworkRequest::UserVerifiedRedirectPolicy
                                 : QNetworkRequest::NoLessSafeRedirectPolicy);
    // No cookie goes from one picture's address to another's.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(15000);
    QNetworkReply* reply = pictureNetwork().get(request);
    // A view that goes stops its download.
    reply->setParent(view);
    if (refused) {
        QObject::connect(
            reply, &QNetworkReply::redirected, reply,
            [reply, refused](const QUrl& to) { followPictureRedirect(reply, to, refused); });
    }
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply](qint64 received, qint64) {
                         if (received > PageImageView::kMaxImageBytes) reply->abort();
                     });
    QObject::connect(reply, &QNetworkReply::finished, view, [view, reply] {
        reply->deleteLater();
        QByteArray bytes;
        if (reply->error() == QNetworkReply::NoError)
            bytes = reply->read(PageImageView::kMaxImageBytes + 1);
        if (bytes.isEmpty() || bytes.size() > PageImageView::kMaxImageBytes) {
            view->showBroken();
            return;
        }
        showNetworkImage(view, std::move(bytes));
    });
}

QCoro::Task<void> downloadCheckedPicture(QPointer<PageImageView> view, QUrl url,
                                         RefusedPictureAddress refused) {
    auto checking = pictureHostAllowed(url.host(), refused);
    const bool allowed = co_await std::move(checking);
    if (!view) co_return;
    if (allowed) {
        downloadPicture(view, url, refused);
    } else {
        view->showBroken();
    }
}

}  // namespace

PageImageView* makeNetworkImageView(QUrl url, RefusedPictureAddress refused) {
    auto* view = new PageImageView();
    if (refused) {
        downloadCheckedPicture(view, std::move(url), std::move(refused));
    } else {
        downloadPicture(view, url, refused);
    }
    return view;
}

QWidget* makePageEmbedImage(const QUrl& source, const QString& pageId,
                            std::shared_ptr<AttachmentUiAdapter> attachments, bool network) {
    const QString scheme = source.scheme().toLower();
    if (scheme == QLatin1String("attachment")) {
        return new DocumentAttachmentImage(pageId, source.path(), std::move(attachments));
    }
    if (network && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
        return makeNetworkImageView(source);
    }
    auto* unavailable = new QLabel(i18n::tr(QStringLiteral("document_editor.image_unavailable")));
    unavailable->setObjectName(QStringLiteral("page-image-unavailable"));
    theme::setTextRole(unavailable, theme::TextRole::secondary);
    return unavailable;
}

}  // namespace vellumby
