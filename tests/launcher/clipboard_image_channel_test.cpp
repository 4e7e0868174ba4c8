/*
 * Runs answerImageCall against a real X clipboard that a helper process fills, and checks the
 * encoded replies. A test writes its files into the fixture's directory, hands them to own, which
 * waits until this app has noticed the new clipboard owner, and then asks through call. bytesOf
 * and extensionOf take the answer apart. The last test goes through clipboardImageChannel and
 * AttachmentInput instead, up to the pending attachment.
 */
#include "clipboard_image_channel.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "data/attachments/attachment_input.h"
#include "support/attachment_fixture.h"
#include "support/clipboard_image_input.h"

using namespace vellumby;
using namespace vellumby::test;
using vellumby::launcher::answerImageCall;

namespace {

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Twelve pixels of different colours, from (0, 0, 200) to (120, 120, 200), so swapped rows or
// columns would show in a comparison.
QImage sample() {
    QImage image(4, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) image.setPixel(x, y, qRgb(40 * x, 60 * y, 200));
    return image;
}

// A real X clipboard (Xvfb, the xcb platform) owned by another process. The test run requires
// the display (VELLUMBY_REQUIRE_DISPLAY=1, set where Xvfb runs); elsewhere these tests skip.
class ClipboardChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            if (qEnvironmentVariableIntValue("VELLUMBY_REQUIRE_DISPLAY") == 1)
                FAIL() << "no X display (platform " << QGuiApplication::platformName().toStdString()
                       << ")";
            GTEST_SKIP() << "no X display";
        }
        ASSERT_TRUE(dir_.isValid());
    }
    void TearDown() override {
        // This also runs after a skip or a failed SetUp, when no owner was started.
        if (owner_.state() != QProcess::NotRunning) {
            owner_.kill();
            owner_.waitForFinished(5000);
        }
    }

    // Starts the helper and waits twice: for its "ready" on standard output, and for this app's
    // dataChanged signal. Without the second wait a test could ask before the app knows of the new
    // contents. The process has to stay alive through the test, since an X selection is served by
    // its owner on request.
    void own(const QStringList& arguments) {
        owner_.setProgram(QCoreApplication::applicationDirPath() +
                          QStringLiteral("/clipboard_owner"));
        owner_.setArguments(arguments);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        owner_.setProcessEnvironment(environment);
        // The app hears of the new owner from its event loop, as it would while running.
        bool changed = false;
        // Connected before the start, so that an early signal is not missed.
        const auto connection = QObject::connect(
            QGuiApplication::clipboard(), &QClipboard::dataChanged, [&changed] { changed = true; });
        owner_.start();
        ASSERT_TRUE(owner_.waitForStarted(10000));
        QByteArray output;
        // Output may come in pieces, so it is collected until "ready" is complete; ten seconds
        // without output, or the end of the process, stop the loop.
        while (!output.contains("ready") && owner_.waitForReadyRead(10000))
            output += owner_.readAllStandardOutput();
        ASSERT_TRUE(output.contains("ready")) << owner_.readAllStandardError().toStdString();
        const bool heard = processEventsUntil([&changed] { return changed; });
        QObject::disconnect(connection);
        ASSERT_TRUE(heard);
    }
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        writeFile(path, bytes);
        return path;
    }
    // Goes through the encoding on both sides of answerImageCall. A reply that cannot be decoded
    // fails the test but yields a default Reply, so the caller's checks can go on.
    method_codec::Reply call(const std::string& method = "pasteImage") {
        const auto message = method_codec::encodeMethodCall(method, nullptr);
        const QByteArray answer = answerImageCall(
            QByteArray(reinterpret_cast<const char*>(message.data()), qsizetype(message.size())),
            *QGuiApplication::clipboard());
        const auto reply = method_codec::decodeReply(
            reinterpret_cast<const std::uint8_t*>(answer.constData()), std::size_t(answer.size()));
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(method_codec::Reply{});
    }
    // Empty when the entry is missing or holds another type, so a wrong reply fails a comparison
    // instead of dereferencing null.
    static QByteArray bytesOf(const method_codec::Reply& reply) {
        const auto* bytes = reply.value.find("bytes")
                                ? reply.value.find("bytes")->get<method_codec::Bytes>()
                                : nullptr;
        return bytes ? QByteArray(reinterpret_cast<const char*>(bytes->data()),
                                  qsizetype(bytes->size()))
                     : QByteArray();
    }
    static std::string extensionOf(const method_codec::Reply& reply) {
        const auto* value = reply.value.find("extension");
        return value && value->get<std::string>() ? *value->get<std::string>() : std::string();
    }

    QTemporaryDir dir_;
    QProcess owner_;
};

TEST_F(ClipboardChannelTest, PngDataIsGivenAsItIs) {
    const QByteArray png = encoded(sample(), "PNG");
    own({QStringLiteral("png"), file(QStringLiteral("shot.png"), png)});
    const auto reply = call();
    EXPECT_EQ(reply.kind, method_codec::ReplyKind::success);
    EXPECT_EQ(bytesOf(reply), png);
    EXPECT_EQ(extensionOf(reply), ".png");
}

TEST_F(ClipboardChannelTest, ACopiedFileListGivesItsFirstReadableImage) {
    QFile large(dir_.filePath(QStringLiteral("large.png")));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // One byte over the 10,485,760 accepted. resize sets the length without the test writing that
    // much data; by its name alone this file would be the first image of the list.
    ASSERT_TRUE(large.resize(10'485'761));
    large.close();
    const QByteArray jpeg = encoded(sample(), "JPEG");
    own({QStringLiteral("files"), file(QStringLiteral("notes.txt"), "text"), large.fileName(),
         file(QStringLiteral("Holiday.JPEG"), jpeg), file(QStringLiteral("later.gif"), "GIF89a")});
    const auto reply = call();
    EXPECT_EQ(bytesOf(reply), jpeg);
    EXPECT_EQ(extensionOf(reply), ".jpg");
}

TEST_F(ClipboardChannelTest, ABitmapIsEncodedAsPng) {
    own({QStringLiteral("bmp"), file(QStringLiteral("shot.bmp"), encoded(sample(), "BMP"))});
    const auto reply = call();
    EXPECT_EQ(extensionOf(reply), ".png");
    const QImage decoded = QImage::fromData(bytesOf(reply), "PNG");
    ASSERT_FALSE(decoded.isNull());
    // PNG loses nothing, so the pixels must match exactly; the conversion brings the decoded image
    // to the sample's format before they are compared.
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), sample());
}

TEST_F(ClipboardChannelTest, TextIsNoImageAndOtherMethodsAreNotImplemented) {
    own({QStringLiteral("text"), QStringLiteral("just words")});
    const auto reply = call();
    EXPECT_EQ(reply.kind, method_codec::ReplyKind::success);
    // Having no image is a normal answer: success with a null value, not an error.
    EXPECT_TRUE(reply.value.isNull());
    EXPECT_EQ(call("copyImage").kind, method_codec::ReplyKind::notImplemented);
    // Two bytes cannot even hold the four-byte length of a method name. Such a call still gets a
    // well-formed error reply.
    const QByteArray answer =
        answerImageCall(QByteArray("\xff\x01", 2), *QGuiApplication::clipboard());
    const auto malformed = method_codec::decodeReply(
        reinterpret_cast<const std::uint8_t*>(answer.constData()), std::size_t(answer.size()));
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->errorCode, "malformed_call");
}

TEST_F(ClipboardChannelTest, APasteThroughTheChannelBecomesAPendingImage) {
    const QByteArray png = encoded(sample(), "PNG");
    own({QStringLiteral("png"), file(QStringLiteral("shot.png"), png)});
    // The fixed clock value 42 ends up in the name, so the name can be compared exactly.
    AttachmentInput input(clipboardImageChannel(), [] { return qint64(42); });
    const auto result = runTask(input.pasteImage());
    ASSERT_EQ(result.accepted.size(), 1);
    EXPECT_EQ(result.accepted[0].name, QStringLiteral("clipboard-42.png"));
    EXPECT_EQ(result.accepted[0].bytes, png);
}

}  // namespace
