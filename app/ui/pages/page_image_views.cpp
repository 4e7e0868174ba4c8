/*
 * Loads the pictures embedded in pages and paints them. makePageEmbedImage picks a widget by the
 * source's scheme, and makeNetworkImageView returns its view at once while a download fills it
 * later. Without a `refused` check the network layer follows redirects itself; with one, each hop
 * resolves the host, checks its addresses, asks the first of them and examines any redirect before
 * the next hop. A finished reply on either way goes through showPictureReply to the decoder. The
 * view can be destroyed during any wait, so the coroutines hold it in a QPointer and the replies
 * are its children.
 */
#include "ui/pages/page_image_views.h"

#include <QCoreApplication>
#include <QLabel>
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
QObject* pictureNetwork() {
    // The QPointer becomes null when the access object is destroyed, so a later call makes a new
    // one instead of using a dangling pointer.
    static QPointer<QObject> network;
    if (!network) network = networkModule().makeAccess(QCoreApplication::instance());
    return network;
}

// Shows the image that `bytes` hold in `view`, decoded on the decoding thread.
QCoro::Task<void> showNetworkImage(QPointer<PageImageView> view, QByteArray bytes) {
    auto decoding =
        attachment_display::decodeImageBytes(std::move(bytes), PageImageView::decodeBox());
    const QImage image = co_await std::move(decoding);
    // The view may have been deleted while the image was being decoded.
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

// Keeps the image's proportions inside the largest box and never enlarges it: 1000 by 200 is
// bounded to 720 by 200 and then scaled to 720 by 144, while 100 by 50 stays as it is. Before an
// image arrives the hint is 360 by 120, or 48 by 48 once loading has failed.
QSize PageImageView::sizeHint() const {
    if (image_.isNull()) return {broken_ ? 48 : kMaxWidth / 2, broken_ ? 48 : 120};
    return image_.size().scaled(image_.size().boundedTo(QSize(kMaxWidth, kMaxHeight)),
                                Qt::KeepAspectRatio);
}

void PageImageView::showImage(const QImage& image) {
    image_ = image;
    broken_ = false;
    spinner_->hide();
    // The size hint depends on the image, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void PageImageView::showBroken() {
    broken_ = true;
    spinner_->hide();
    // The icon is made on the first failure and reused afterwards.
    if (!brokenIcon_) {
        auto* icon = new MaterialIcon(QStringLiteral("broken_image"), 40, this);
        icon->setObjectName(QStringLiteral("document-broken-image"));
        icon->setColour(QColor::fromRgb(theme::kSecondaryText));
        brokenIcon_ = icon;
    }
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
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
    // Without an image, a rounded placeholder is painted behind the spinner; a broken view paints
    // nothing itself, as its icon is a child widget.
    if (image_.isNull()) {
        if (!broken_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgb(theme::kCard));
            painter.drawRoundedRect(rect(), 8, 8);
        }
        return;
    }
    // Fits the image to the size the layout really gave, which can differ from the hint: 720 by
    // 360 in a view 360 wide and 360 high is drawn 360 by 180, from the top left corner.
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(QPoint(0, 0), fitted), image_);
}

QCoro::Task<QList<IpAddress>> lookUpPictureHost(QString host) {
    // Held by both the callback and this coroutine, so the list exists for as long as either needs
    // it.
    auto answer = std::make_shared<QList<IpAddress>>();
    AsyncEvent resolved;
    networkModule().lookUpHost(host, QCoreApplication::instance(),
                               [answer, resolved](QList<IpAddress> addresses) mutable {
                                   *answer = std::move(addresses);
                                   // Set after the list is stored, because the waiting coroutine
                                   // reads the list as soon as it goes on.
                                   resolved.set();
                               });
    co_await resolved;
    co_return *answer;
}

namespace {

// The most redirects followed from a picture's address.
constexpr int kMaxPictureRedirects = 10;

// A request for a picture: no cookie goes from one picture's address to another's, and a
// server that stops answering gives up its picture.
NetworkRequest pictureRequest(const QUrl& url) {
    NetworkRequest request;
    request.url = url;
    request.transferTimeout = std::chrono::milliseconds(15000);
    return request;
}

}  // namespace

NetworkRequest pinnedPictureRequest(const QUrl& url, const IpAddress& address) {
    QUrl pinned = url;
    const QString& literal = address.text;
    // An IPv6 literal needs brackets in a url, otherwise its colons could not be told from the one
    // before the port.
    pinned.setHost(address.protocol == IpAddress::Protocol::ipv6
                       ? QLatin1Char('[') + literal + QLatin1Char(']')
                       : literal);
    NetworkRequest request = pictureRequest(pinned);
    request.redirects = NetworkRedirects::manual;
    request.http2Allowed = false;
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // The name as it travels (an international name in its ASCII form).
    const QString name = url.host(QUrl::FullyEncoded);
    // Built from the original url, since `pinned` now names only the address. QUrl gives an IPv6
    // host without brackets, so they are put back here.
    QByteArray host = name.toLatin1();
    const std::optional<IpAddress> literalName = networkModule().parseAddress(name);
    if (literalName && literalName->protocol == IpAddress::Protocol::ipv6) host = '[' + host + ']';
    const int port = url.port();
    // QUrl reports -1 when no port is written. The scheme's default port is left out: https with
    // 443 sends the bare name, https with 8443 sends the name followed by ":8443".
    if (port != -1 && port != (https ? 443 : 80)) host += ':' + QByteArray::number(port);
    request.setHeader("Host", host);
    if (https) request.peerVerifyName = name;
    return request;
}

namespace {

// The address of `host` to ask for a picture: the literal address, or the first address the
// name resolves to; none when one of them is refused or the name does not resolve.
QCoro::Task<std::optional<IpAddress>> checkedPictureAddress(QString host,
                                                            RefusedPictureAddress refused,
                                                            ResolvePictureHost resolve) {
    // A literal address needs no look-up, only the check.
    if (const std::optional<IpAddress> literal = networkModule().parseAddress(host)) {
        if (refused(*literal)) co_return std::nullopt;
        co_return literal;
    }
    auto looking = resolve ? resolve(host) : lookUpPictureHost(host);
    const QList<IpAddress> addresses = co_await std::move(looking);
    if (addresses.isEmpty()) co_return std::nullopt;
    // One refused address rejects the whole name, even when the first address would pass, so a
    // name with mixed answers is not asked at all.
    for (const IpAddress& address : addresses)
        if (refused(address)) co_return std::nullopt;
    co_return addresses.first();
}

// Where a redirect from `from` to `location` leads: an http or https address, never from https
// to http; none otherwise.
std::optional<QUrl> pictureRedirectTarget(const QUrl& from, const QByteArray& location) {
    if (location.isEmpty()) return std::nullopt;
    // Location may be relative, so it is resolved against the address that sent it before the
    // scheme and host are examined.
    const QUrl next = from.resolved(QUrl(QString::fromUtf8(location)));
    const QString scheme = next.scheme().toLower();
    const bool fromHttps = from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (!next.isValid() || next.host().isEmpty()) return std::nullopt;
    if (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && !fromHttps))
        return next;
    return std::nullopt;
}

// Other 3xx statuses, such as 304, are not followed; their replies are handled like an ordinary
// answer.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Stops the reply with its view and once it brings more bytes than a picture may have.
void watchPictureReply(PageImageView* view, QIODevice* reply) {
    // As a child of the view, the reply is deleted together with it, which ends a download nobody
    // can see any more.
    reply->setParent(view);
    networkModule().onDownloadProgress(reply, reply, [reply](qint64 received, qint64) {
        if (received > PageImageView::kMaxImageBytes) networkModule().abort(reply);
    });
}

// Shows the picture the finished reply brought, or the broken picture.
void showPictureReply(PageImageView* view, QIODevice* reply) {
    QByteArray bytes;
    // Reading one byte past the limit tells a picture of exactly kMaxImageBytes, which is
    // accepted, from a larger one, which is refused below. A failed request leaves `bytes` empty
    // and so shows as broken too.
    if (networkModule().failure(reply) == NetworkFailure::none)
        bytes = reply->read(PageImageView::kMaxImageBytes + 1);
    if (bytes.isEmpty() || bytes.size() > PageImageView::kMaxImageBytes) {
        view->showBroken();
        return;
    }
    // The task is not awaited: a QCoro task starts at once and runs on after its handle is
    // dropped.
    showNetworkImage(view, std::move(bytes));
}

void downloadPicture(PageImageView* view, const QUrl& url) {
    NetworkRequest request = pictureRequest(url);
    request.redirects = NetworkRedirects::noLessSafe;
    QIODevice* reply = networkModule().send(pictureNetwork(), request, std::nullopt, nullptr);
    watchPictureReply(view, reply);
    networkModule().onFinished(reply, view, [view, reply] {
        reply->deleteLater();
        showPictureReply(view, reply);
    });
}

// Handles one hop: check the host, send the request, then either show the reply or call itself for
// the redirect's target with one redirect fewer. Starting from 10, that makes at most 11 requests;
// a redirect that arrives with none left shows the picture as broken.
QCoro::Task<void> downloadCheckedPicture(QPointer<PageImageView> view, QUrl url,
                                         RefusedPictureAddress refused, ResolvePictureHost resolve,
                                         int redirectsLeft) {
    auto checking = checkedPictureAddress(url.host(), refused, resolve);
    const std::optional<IpAddress> address = co_await std::move(checking);
    if (!view) co_return;
    // No address means that the host was refused or did not resolve; nothing is sent to it.
    if (!address) {
        view->showBroken();
        co_return;
    }
    NetworkModule* network = &networkModule();
    QIODevice* reply =
        network->send(pictureNetwork(), pinnedPictureRequest(url, *address), std::nullopt, nullptr);
    PageImageView* shown = view;
    watchPictureReply(shown, reply);
    // Captures by copy, because this coroutine has already returned when the reply finishes.
    // `shown` is a raw pointer, so the callback must not run after the view is gone; that is why
    // the view is passed as its context.
    network->onFinished(reply, shown, [=] {
        reply->deleteLater();
        const int status = network->status(reply).value_or(0);
        if (network->failure(reply) != NetworkFailure::none || !isRedirect(status)) {
            showPictureReply(shown, reply);
            return;
        }
        // Resolved against `url`, which still has the host's name, and not against the pinned url.
        // A relative Location therefore keeps the name, and the next hop looks it up and checks it
        // again.
        const std::optional<QUrl> next =
            pictureRedirectTarget(url, network->rawHeader(reply, "Location"));
        if (!next || redirectsLeft == 0) {
            shown->showBroken();
            return;
        }
        downloadCheckedPicture(shown, *next, refused, resolve, redirectsLeft - 1);
    });
}

}  // namespace

// The view has no parent yet, so the caller must place it in a layout or delete it.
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
                            std::shared_ptr<AttachmentUiAdapter> attachments, bool network,
                            RefusedPictureAddress refused) {
    const QString scheme = source.scheme().toLower();
    if (scheme == QLatin1String("attachment")) {
        // For "attachment:abc" the path is "abc", the part after the scheme.
        return new DocumentAttachmentImage(pageId, source.path(), std::move(attachments));
    }
    if (network && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
        return makeNetworkImageView(source, std::move(refused));
    }
    auto* unavailable = new QLabel(i18n::tr(QStringLiteral("document_editor.image_unavailable")));
    unavailable->setObjectName(QStringLiteral("page-image-unavailable"));
    theme::setTextRole(unavailable, theme::TextRole::secondary);
    return unavailable;
}

}  // namespace vellumby
