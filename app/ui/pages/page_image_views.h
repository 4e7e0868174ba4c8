#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

#include "data/network/network_module.h"

namespace vellumby {

class AttachmentUiAdapter;
class Spinner;

// The view of one image in a page: a spinner while the image loads, then the image scaled to
// fit 720 by 360 pixels, or a broken-image icon when it cannot be loaded.
class PageImageView : public QWidget {
    Q_OBJECT
public:
    // The most bytes read for one image.
    static constexpr qint64 kMaxImageBytes = 10 * 1024 * 1024;
    // The largest picture shown, and the most pixels an image is decoded to: twice that box,
    // sharp on a high-density screen and never a whole photo, however many pixels the file
    // names.
    static constexpr int kMaxWidth = 720;
    static constexpr int kMaxHeight = 360;
    static QSize decodeBox() { return QSize(kMaxWidth, kMaxHeight) * 2; }

    explicit PageImageView(QWidget* parent = nullptr);

    void showImage(const QImage& image);
    void showBroken();
    bool isLoaded() const { return !image_.isNull(); }
    bool isBroken() const { return broken_; }
    // The pixels held for the picture (the decoded image's size).
    QSize heldSize() const { return image_.size(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage image_;
    bool broken_ = false;
    Spinner* spinner_;
    QWidget* brokenIcon_ = nullptr;
};

// Whether a picture may not be fetched from an address (true refuses it).
using RefusedPictureAddress = std::function<bool(const IpAddress&)>;
// The addresses a host name resolves to, in the order to try them; none when it does not
// resolve.
using ResolvePictureHost = std::function<QCoro::Task<QList<IpAddress>>(QString host)>;

// The system's look-up of a host name.
QCoro::Task<QList<IpAddress>> lookUpPictureHost(QString host);

// The request for the picture at `url` sent to `address`, an address of the url's host that
// was checked: the url names the address, so the download does not look the name up again
// (between the check and the download a name server could answer otherwise); the name goes
// in the Host header and, for https, is the name the certificate must carry and the name
// the server is told. HTTP/2 is not offered (it would name the address to the server).
// Redirects are the caller's to check and follow.
NetworkRequest pinnedPictureRequest(const QUrl& url, const IpAddress& address);

// An image from an http or https address, at most kMaxImageBytes, decoded off the UI thread to
// fit `PageImageView::decodeBox()`. With `refused`, the address's host and the host of every
// redirect (at most 10) are checked before they are asked: a literal address, or every address
// the name resolves to through `resolve` (the system's look-up when none; a name that does not
// resolve is refused too); each is then asked at the first address checked, never after a
// look-up of its own. A refused one shows the picture as broken, and a redirect from https to
// http is refused.
PageImageView* makeNetworkImageView(QUrl url, RefusedPictureAddress refused = {},
                                    ResolvePictureHost resolve = {});

// The view of an image embed of the page `pageId`: an "attachment:" source shows that
// attachment of the page; with `network`, an http or https source is loaded from its address
// (checked with `refused` when given, as makeNetworkImageView does); any other source shows the
// text "image unavailable".
QWidget* makePageEmbedImage(const QUrl& source, const QString& pageId,
                            std::shared_ptr<AttachmentUiAdapter> attachments, bool network,
                            RefusedPictureAddress refused = {});

}  // namespace vellumby
