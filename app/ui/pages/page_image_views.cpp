#include "ui/pages/page_image_views.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <optional>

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

QCoro::Task<QList<QHostAddress>> lookUpPictureHost(QString host) {
    auto answer = std::make_shared<QHostInfo>();
    AsyncEvent resolved;
    QHostInfo::lookupHost(host, QCoreApplication::instance(),
                          [answer, resolved](const QHostInfo& info) mutable {
                              *answer = info;
                              resolved.set();
                          });
    co_await resolved;
    if (answer->error() != QHostInfo::NoError) co_return QList<QHostAddress>();
    co_return answer->addresses();
}

namespace {

// The most redirects followed from a picture's address.
constexpr int kMaxPictureRedirects = 10;

// A request for a picture: no cookie goes from one picture's address to another's, and a
// server that stops answering gives up its picture.
QNetworkRequest pictureRequest(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(15000);
    return request;
}

}  // namespace

QNetworkRequest pinnedPictureRequest(const QUrl& url, const QHostAddress& address) {
    QUrl pinned = url;
    const QString literal = address.toString();
    pinned.setHost(address.protocol() == QAbstractSocket::IPv6Protocol
                       ? QLatin1Char('[') + literal + QLatin1Char(']')
                       : literal);
    QNetworkRequest request = pictureRequest(pinned);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // The name as it travels (an international name in its ASCII form).
    const QString name = url.host(QUrl::FullyEncoded);
    QByteArray host = name.toLatin1();
    if (QHostAddress(name).protocol() == QAbstractSocket::IPv6Protocol) host = '[' + host + ']';
    const int port = url.port();
    if (port != -1 && port != (https ? 443 : 80)) host += ':' + QByteArray::number(port);
    request.setRawHeader("Host", host);
    if (https) request.setPeerVerifyName(name);
    return request;
}

namespace {

// The address of `host` to ask for a picture: the literal address, or the first address the
// name resolves to; none when one of them is refused or the name does not resolve.
QCoro::Task<std::optional<QHostAddress>> checkedPictureAddress(QString host,
                                                               RefusedPictureAddress refused,
                                                               ResolvePictureHost resolve) {
    QHostAddress literal;
    if (literal.setAddress(host)) {
        if (refused(literal)) co_return std::nullopt;
        co_return literal;
    }
    auto looking = resolve ? resolve(host) : lookUpPictureHost(host);
    const QList<QHostAddress> addresses = co_await std::move(looking);
    if (addresses.isEmpty()) co_return std::nullopt;
    for (const QHostAddress& address : addresses)
        if (refused(address)) co_return std::nullopt;
    co_return addresses.first();
}

// Where a redirect from `from` to `location` leads: an http or https address, never from https
// to http; none otherwise.
std::optional<QUrl> pictureRedirectTarget(const QUrl& from, const QByteArray& location) {
    if (location.isEmpty()) return std::nullopt;
    const QUrl next = from.resolved(QUrl(QString::fromUtf8(location)));
    const QString scheme = next.scheme().toLower();
    const bool fromHttps = from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (!next.isValid() || next.host().isEmpty()) return std::nullopt;
    if (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && !fromHttps))
        return next;
    return std::nullopt;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Stops the reply with its view and once it brings more bytes than a picture may have.
void watchPictureReply(PageImageView* view, QNetworkReply* reply) {
    reply->setParent(view);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply](qint64 received, qint64) {
                         if (received > PageImageView::kMaxImageBytes) reply->abort();
                     });
}

// Shows the picture the finished reply brought, or the broken picture.
void showPictureReply(PageImageView* view, QNetworkReply* reply) {
    QByteArray bytes;
    if (reply->error() == QNetworkReply::NoError)
        bytes = reply->read(PageImageView::kMaxImageBytes + 1);
    if (bytes.isEmpty() || bytes.size() > PageImageView::kMaxImageBytes) {
        view->showBroken();
        return;
    }
    showNetworkImage(view, std::move(bytes));
}

void downloadPicture(PageImageView* view, const QUrl& url) {
    QNetworkRequest request = pictureRequest(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = pictureNetwork().get(request);
    watchPictureReply(view, reply);
    QObject::connect(reply, &QNetworkReply::finished, view, [view, reply] {
        reply->deleteLater();
        showPictureReply(view, reply);
    });
}

QCoro::Task<void> downloadCheckedPicture(QPointer<PageImageView> view, QUrl url,
                                         RefusedPictureAddress refused, ResolvePictureHost resolve,
                                         int redirectsLeft) {
    auto checking = checkedPictureAddress(url.host(), refused, resolve);
    const std::optional<QHostAddress> address = co_await std::move(checking);
    if (!view) co_return;
    if (!address) {
        view->showBroken();
        co_return;
    }
    QNetworkReply* reply = pictureNetwork().get(pinnedPictureRequest(url, *address));
    PageImageView* shown = view;
    watchPictureReply(shown, reply);
    QObject::connect(reply, &QNetworkReply::finished, shown, [=] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || !isRedirect(status)) {
            showPictureReply(shown, reply);
            return;
        }
        const std::optional<QUrl> next = pictureRedirectTarget(url, reply->rawHeader("Location"));
        if (!next || redirectsLeft == 0) {
            shown->showBroken();
            return;
        }
        downloadCheckedPicture(shown, *next, refused, resolve, redirectsLeft - 1);
    });
}

}  // namespace

PageImageView* makeNetworkImageView(QUrl url, RefusedPictureAddress refused,
                                    ResolvePictureHost resolve) {
    auto* view = new PageImageView();
    if (refused) {
        downloadCheckedPicture(view, std::move(url), std::move(refused), std::move(resolve),
                               kMaxPictureRedirects);
    } else {
        downloadPicture(view, url);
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
