#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

class QPushButton;

namespace vellumby {

class PageImageView;
class SharedPageImagesRepository;

namespace shared_page_images {

// The largest image file that the editor uploads into a shared page (exactly 8 MiB passes).
inline constexpr qint64 kMaxUploadBytes = 8'388'608;

// The MIME type an image file is uploaded with: "image/jpeg" for the extensions "jpg" and
// "jpeg", else "image/" and the extension (the lower-cased text after the last ".", or the
// whole lower-cased name without one).
QString mimeTypeOf(const QString& fileName);

}  // namespace shared_page_images

// The image loads of one editor screen, by image id: each id's bytes are asked of the server
// at most once while the screen lives, and every view of the id waits on that one load. An
// image uploaded from the screen is put in as loaded and never downloaded. A failed load stays
// until `retry` drops it; the next view (or the views told by `updated`) then starts one new
// load.
class SharedPageImageLoads : public QObject {
    Q_OBJECT
public:
    enum class State { loading, loaded, failed };

    struct Entry {
        State state = State::loading;
        // The decoded image of a finished load, scaled down to fit PageImageView::decodeBox()
        // (null when the bytes do not decode).
        QImage image{};
        // Tells a finished load that its entry was dropped and made again meanwhile.
        quint64 serial = 0;
    };

    SharedPageImageLoads(std::shared_ptr<SharedPageImagesRepository> images, QString pageId,
                         QObject* parent = nullptr);

    // The entry of `imageId`; starts its load when there is none.
    const Entry& request(const QString& imageId);
    // The bytes of an image just uploaded, as a finished load.
    void putLoaded(const QString& imageId, const QByteArray& bytes);
    // Drops a failed load and tells its views, so that one new load starts.
    void retry(const QString& imageId);

    bool contains(const QString& imageId) const { return entries_.contains(imageId); }
    int loadsStarted() const { return loadsStarted_; }

signals:
    // The entry of `imageId` finished or was dropped.
    void updated(const QString& imageId);

private:
    QCoro::Task<void> fetch(QString imageId, quint64 serial);

    std::shared_ptr<SharedPageImagesRepository> images_;
    QString pageId_;
    QHash<QString, Entry> entries_;
    quint64 nextSerial_ = 0;
    int loadsStarted_ = 0;
};

// The view of one "attachment:" image of a shared page ("shared-page-image"): a 120 px high
// area with a spinner while the image loads, the image, a broken-image icon for bytes that do
// not decode, or after a failed load a button ("shared-page-image-retry") that loads it again.
class SharedPageImageView : public QWidget {
    Q_OBJECT
public:
    SharedPageImageView(SharedPageImageLoads* loads, QString imageId, QWidget* parent = nullptr);

    PageImageView* image() const { return image_; }
    QPushButton* retryButton() const { return retry_; }

private:
    void render();

    QPointer<SharedPageImageLoads> loads_;
    QString imageId_;
    PageImageView* image_;
    QPushButton* retry_;
};

}  // namespace vellumby
