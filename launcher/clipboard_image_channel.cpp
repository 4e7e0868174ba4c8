/*
 * Offers the contents of the Qt clipboard as three image sources and lets the shared rules pick
 * one. Each source is a function, so data is fetched or encoded only when that function is called.
 * The same reading serves both an encoded channel call and the reader given to the engine's
 * channel.
 */
#include "clipboard_image_channel.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QUrl>

namespace vellumby::launcher {

namespace {

std::vector<std::uint8_t> toVector(const QByteArray& bytes) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The functions keep the bare pointer to mime data that the clipboard owns, so they must be used
// at once and not stored.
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
            // Web links in the list are passed over; encodeName gives the path in the file
            // system's own encoding.
            if (url.isLocalFile())
                paths.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
        }
        return paths;
    };
    // Serves programs that copy pixels without offering PNG data. An image that is null or cannot
    // be encoded counts as no source.
    sources.bitmapAsPng = [data]() -> std::optional<std::vector<std::uint8_t>> {
        if (!data || !data->hasImage()) return std::nullopt;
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

std::optional<image_source_rules::ClipboardImage> readClipboardImage(const QClipboard& clipboard) {
    return image_source_rules::firstImage(sourcesOf(clipboard.mimeData()));
}

QByteArray answerImageCall(const QByteArray& message, const QClipboard& clipboard) {
    const method_codec::Bytes answer = image_channel::answer(
        reinterpret_cast<const std::uint8_t*>(message.constData()), std::size_t(message.size()),
        [&clipboard] { return readClipboardImage(clipboard); });
    return QByteArray(reinterpret_cast<const char*>(answer.data()), qsizetype(answer.size()));
}

image_channel::ClipboardReader applicationClipboardReader() {
    return []() -> std::optional<image_source_rules::ClipboardImage> {
        // Checked at each call, since the reader may be made before the application exists or
        // outlive it.
        if (!qGuiApp) return std::nullopt;
        return readClipboardImage(*QGuiApplication::clipboard());
    };
}

}  // namespace vellumby::launcher
