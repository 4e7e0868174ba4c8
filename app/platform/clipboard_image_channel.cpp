/*
 * Answers method calls that ask for the clipboard's image. A message is decoded, the clipboard's
 * data is wrapped as three sources, firstImage picks among them, and the result is encoded as the
 * reply. Each outcome, including an unreadable call, becomes an encoded reply.
 */
#include "platform/clipboard_image_channel.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include "image_source_rules.h"

namespace vellumby {

namespace {

QByteArray toBytes(const method_codec::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

std::vector<std::uint8_t> toVector(const QByteArray& bytes) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The sources are functions, so a bitmap is encoded as PNG only if its source is called. They hold
// the bare `data` pointer and must be called while the clipboard still owns that data; a null
// pointer makes each source come up empty.
image_source_rules::ImageSources sourcesOf(const QMimeData* data) {
    image_source_rules::ImageSources sources;
    sources.pngData = [data]() -> std::optional<std::vector<std::uint8_t>> {
        if (!data || !data->hasFormat(QStringLiteral("image/png"))) return std::nullopt;
        return toVector(data->data(QStringLiteral("image/png")));
    };
    sources.fileList = [data] {
        std::vector<std::filesystem::path> paths;
        if (!data || !data->hasUrls()) return paths;
        for (const QUrl& url : data->urls()) {
            // Web addresses in the list are skipped. encodeName gives the path in the byte form
            // the file system uses.
            if (url.isLocalFile())
                paths.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
        }
        return paths;
    };
    sources.bitmapAsPng = [data]() -> std::optional<std::vector<std::uint8_t>> {
        if (!data || !data->hasImage()) return std::nullopt;
        // The clipboard may announce an image that does not convert to a QImage; the result is
        // then null and counts as no image.
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (image.isNull()) return std::nullopt;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(image)) return std::nullopt;
        return toVector(png);
    };
    return sources;
}

}  // namespace

QByteArray answerImageCall(const QByteArray& message, const QClipboard& clipboard) {
    const auto call = method_codec::decodeMethodCall(
        reinterpret_cast<const std::uint8_t*>(message.constData()), std::size_t(message.size()));
    if (!call)
        return toBytes(method_codec::encodeError("malformed_call", "The call could not be read"));
    if (call->method != "pasteImage") return toBytes(method_codec::encodeNotImplemented());
    auto image = image_source_rules::firstImage(sourcesOf(clipboard.mimeData()));
    // An empty clipboard is a success with a null value, not an error.
    if (!image) return toBytes(method_codec::encodeSuccess(nullptr));
    method_codec::Map reply;
    reply.emplace_back("bytes", std::move(image->bytes));
    reply.emplace_back("extension", std::move(image->extension));
    return toBytes(method_codec::encodeSuccess(method_codec::Value(std::move(reply))));
}

void installClipboardImageChannel(InProcessMessenger& messenger, QClipboard* clipboard) {
    // The handler can outlive the clipboard object. The guarded pointer turns null by then, and
    // the call is answered as if the clipboard held no image.
    QPointer<QClipboard> guarded(clipboard);
    messenger.setMessageHandler(kImageChannelName,
                                [guarded](QByteArray message) -> QCoro::Task<QByteArray> {
                                    if (!guarded)
                                        co_return toBytes(method_codec::encodeSuccess(nullptr));
                                    co_return answerImageCall(message, *guarded);
                                });
}

}  // namespace vellumby
