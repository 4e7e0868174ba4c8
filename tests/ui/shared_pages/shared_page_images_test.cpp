#include "ui/shared_pages/shared_page_images.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "data/in_memory/in_memory_shared_pages_repository.h"
#include "data/network/local_addresses.h"
#include "support/fake_recording_service.h"
#include "support/pages_fixture.h"
#include "support/shared_page_editor_fixture.h"
#include "support/ui_fixture.h"
#include "ui/errors/user_facing_error.h"
#include "ui/pages/page_image_views.h"
#include "ui/pages/private_page_document.h"
#include "ui/shared_pages/shared_page_editor_page.h"
#include "widgets/page_document_editor.h"
#include "widgets/snack_bar.h"

using namespace vellumby;
using namespace vellumby::test;
using Fault = FakeServerFault;

namespace {

constexpr qint64 kEightMiB = 8'388'608;

QByteArray encodedImage(const char* format, QSize size = QSize(40, 30)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Page content with one image embed per source.
QString contentWithImages(const QStringList& sources) {
    QString ops = QStringLiteral(R"({"insert":"Photos\n"})");
    for (const QString& source : sources) {
        ops += QStringLiteral(
                   R"(,{"insert":{"source":"%1","_type":"image","_inline":false}},{"insert":"\n"})")
                   .arg(source);
    }
    return QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[%1]})").arg(ops);
}

// Serves one picture at every address, as a web server that a page links to would.
class PictureHost : public FakeRecordingService {
public:
    explicit PictureHost(QByteArray bytes) : bytes_(std::move(bytes)) { start(); }
    ~PictureHost() override { stop(); }

protected:
    FakeHttpResponse answer(const FakeHttpRequest& request) override {
        FakeHttpResponse response;
        // "/moved/<name>" sends the picture's address on to "/<name>".
        if (request.path().startsWith(QStringLiteral("/moved/"))) {
            response.status = 302;
            response.setHeader("Location", request.path().mid(6).toUtf8());
            return response;
        }
        response.setHeader("Content-Type", "image/png");
        response.body = bytes_;
        return response;
    }

private:
    QByteArray bytes_;
};

class SharedPageImagesTest : public SharedPageEditorTest {
protected:
    void SetUp() override {
        SharedPageEditorTest::SetUp();
        theme::apply(*qApp);
        ASSERT_TRUE(files_.isValid());
        window_ = std::make_unique<QWidget>();
        window_->resize(900, 700);
        new QVBoxLayout(window_.get());
    }
    void TearDown() override {
        window_.reset();
        SharedPageEditorTest::TearDown();
    }

    SharedPageEditorPage* open(std::shared_ptr<SharedPagesRepository> repository = nullptr) {
        SharedPageEditorPage::Config config;
        config.embedded = true;
        config.controller = options();
        if (repository) config.controller.repository = std::move(repository);
        if (refusedPictureAddress_) config.refusedPictureAddress = refusedPictureAddress_;
        config.resolvePictureHost = resolvePictureHost_;
        // The file dialog's choice, read and checked as the dialog's would be.
        config.pickFiles = [this](AttachmentPickOptions options, QWidget*) {
            ++picks_;
            EXPECT_TRUE(options.imagesOnly);
            return AttachmentInput::readChosenFiles(chosen_, options);
        };
        auto* page = new SharedPageEditorPage(config);
        window_->layout()->addWidget(page);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        waitLoaded(*page->controller());
        return page;
    }
    // The pictures of these tests come from hosts on the loopback address; every other local
    // address stays refused. Empty: the page's own rule.
    RefusedPictureAddress refusedPictureAddress_ = [](const IpAddress& address) {
        return !address.loopback && local_addresses::isLocal(address);
    };
    // Empty: the system's look-up.
    ResolvePictureHost resolvePictureHost_;

    void startEditing(SharedPageEditorPage* page) {
        runTask(page->controller()->toggleMode());
        ASSERT_TRUE(page->controller()->isEditing());
    }
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = files_.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }
    // A file of `size` zero bytes that takes no room on disk.
    QString sparseFile(const QString& name, qint64 size) {
        const QString path = files_.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        EXPECT_TRUE(out.resize(size));
        return path;
    }
    // Presses the image button with `paths` chosen and waits for the image step to end.
    void insert(SharedPageEditorPage* page, QStringList paths) {
        chosen_ = std::move(paths);
        auto* button = page->findChild<QToolButton*>(QStringLiteral("document-image"));
        ASSERT_TRUE(button);
        const int picks = picks_;
        button->click();
        ASSERT_TRUE(
            processEventsUntil([&] { return picks_ > picks && !page->editor()->isBusy(); }));
    }
    std::map<std::string, FakeSharedPageImage> serverImages() {
        return server_.withSharedPages([&](FakeSharedPages& pages, qint64) {
            return pages.page(pageId_.toStdString())->images;
        });
    }
    void putServerImage(const QString& imageId, const QByteArray& bytes) {
        server_.withSharedPages([&](FakeSharedPages& pages, qint64) {
            pages.page(pageId_.toStdString())->images[imageId.toStdString()] =
                FakeSharedPageImage{bytes, "image/png"};
        });
    }
    void setServerContent(const QString& content) {
        server_.withSharedPages([&](FakeSharedPages& pages, qint64) {
            pages.page(pageId_.toStdString())->content = content.toStdString();
        });
    }
    int imageDownloads(const QString& imageId = {}) const {
        int count = 0;
        for (const FakeRequestRecord& record : server_.requestLog()) {
            if (record.route == FakeServerRoute::sharedPageImage &&
                (imageId.isEmpty() || record.path().endsWith(imageId)))
                ++count;
        }
        return count;
    }
    QString snackText() const {
        SnackBarHost* host = SnackBarHost::of(window_.get());
        return host ? host->currentText() : QString();
    }
    // The image views of the document on show, in document order.
    static QList<SharedPageImageView*> imageViews(const SharedPageEditorPage* page) {
        const auto& views = page->editor()->textEdit()->embedViews();
        QList<int> keys = views.keys();
        std::sort(keys.begin(), keys.end());
        QList<SharedPageImageView*> found;
        for (int key : keys) {
            if (auto* view = qobject_cast<SharedPageImageView*>(views.value(key).data()))
                found.append(view);
        }
        return found;
    }
    static bool allLoaded(const SharedPageEditorPage* page, int count) {
        const auto views = imageViews(page);
        if (views.size() != count) return false;
        for (const auto* view : views)
            if (!view->image()->isLoaded()) return false;
        return true;
    }

    QTemporaryDir files_;
    QStringList chosen_;
    int picks_ = 0;
    std::unique_ptr<QWidget> window_;
};

TEST(SharedPageImageMimeType, ComesFromTheTextAfterTheLastDot) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"photo.JPG", "image/jpeg"},    {"scan.jpeg", "image/jpeg"},
        {"chart.png", "image/png"},     {"archive.tar.gif", "image/gif"},
        {"Diagram.WebP", "image/webp"}, {"noextension", "image/noextension"},
        {"trailing.", "image/"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(shared_page_images::mimeTypeOf(QString::fromLatin1(name)),
                  QString::fromLatin1(expected))
            << name;
    }
}

TEST_F(SharedPageImagesTest, AnInsertedImageIsUploadedShownAndReopensWithThePage) {
    const QByteArray photo = encodedImage("JPG");
    auto* page = open();
    startEditing(page);
    insert(page, {file(QStringLiteral("holiday.JPG"), photo)});

    const auto stored = serverImages();
    ASSERT_EQ(stored.size(), 1u);
    const QString imageId = QString::fromStdString(stored.begin()->first);
    EXPECT_EQ(stored.begin()->second.bytes, photo);
    EXPECT_EQ(stored.begin()->second.mimeType, "image/jpeg");
    EXPECT_TRUE(page->editor()->text().contains(QStringLiteral("attachment:") + imageId));
    EXPECT_TRUE(page->editor()->text().contains(QStringLiteral("First")));
    // The uploaded bytes are shown at once, never downloaded.
    ASSERT_TRUE(processEventsUntil([&] { return allLoaded(page, 1); }));
    EXPECT_TRUE(imageViews(page).first()->isVisible());
    EXPECT_EQ(imageDownloads(), 0);

    ASSERT_TRUE(runTask(page->controller()->save()));
    EXPECT_NE(onServer().first.find(("attachment:" + imageId).toStdString()), std::string::npos);
    runTask(page->controller()->release());
    delete page;

    auto* reopened = open();
    ASSERT_TRUE(processEventsUntil([&] { return allLoaded(reopened, 1); }));
    EXPECT_EQ(imageViews(reopened).first()->image()->sizeHint(), QSize(40, 30));
    EXPECT_EQ(imageDownloads(imageId), 1);
}

TEST_F(SharedPageImagesTest, AFailedUploadInsertsNothingAndKeepsTheText) {
    auto* page = open();
    startEditing(page);
    auto* field = page->findChild<QWidget*>(QStringLiteral("shared-page-content-field"));
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("abc"));
    const QString typed = page->editor()->text();
    ASSERT_TRUE(typed.contains(QStringLiteral("abc")));

    // The second of two uploads fails: neither is inserted, though the first is stored.
    server_.queueFault(FakeServerRoute::sharedPageImages,
                       Fault::error(503, "database_unavailable").after(1));
    insert(page, {file(QStringLiteral("one.png"), encodedImage("PNG")),
                  file(QStringLiteral("two.png"), encodedImage("PNG"))});
    EXPECT_EQ(serverImages().size(), 1u);
    EXPECT_EQ(page->editor()->text(), typed);
    EXPECT_EQ(page->controller()->text(), typed);
    EXPECT_TRUE(page->controller()->isDirty());
    EXPECT_TRUE(page->controller()->lease().has_value());
    EXPECT_EQ(snackText(), userFacingErrorForCode(QStringLiteral("database_unavailable"),
                                                  {.httpStatus = 503, .retryable = true})
                               .message());
    EXPECT_FALSE(snackText().isEmpty());
    EXPECT_TRUE(imageViews(page).isEmpty());
}

TEST_F(SharedPageImagesTest, OversizeAndUnreadableFilesAreRefused) {
    auto* page = open();
    startEditing(page);
    const QString before = page->editor()->text();
    ASSERT_TRUE(QDir(files_.path()).mkdir(QStringLiteral("folder.png")));
    // Refused by the picker's rules: dropped without a message.
    const std::vector<std::pair<const char*, QString>> refused = {
        {"missing file", files_.filePath(QStringLiteral("gone.png"))},
        {"folder", files_.filePath(QStringLiteral("folder.png"))},
        {"not an image", file(QStringLiteral("notes.txt"), "text")},
        {"empty", file(QStringLiteral("empty.png"), QByteArray())},
        {"over the picker's limit", sparseFile(QStringLiteral("huge.png"), 10'485'761)},
    };
    for (const auto& [label, path] : refused) {
        insert(page, {path});
        EXPECT_TRUE(serverImages().empty()) << label;
        EXPECT_EQ(page->editor()->text(), before) << label;
        EXPECT_TRUE(snackText().isEmpty()) << label;
    }

    // One byte over 8 MiB: the generic failure, nothing uploaded, even of the file before it.
    insert(page, {file(QStringLiteral("small.png"), encodedImage("PNG")),
                  sparseFile(QStringLiteral("over.png"), kEightMiB + 1)});
    EXPECT_TRUE(serverImages().empty());
    EXPECT_EQ(page->editor()->text(), before);
    EXPECT_EQ(snackText(), i18n::tr(QStringLiteral("user_errors.operation_failed")));

    // Exactly 8 MiB is uploaded; bytes that are no image show the broken-image icon.
    insert(page, {sparseFile(QStringLiteral("exact.png"), kEightMiB)});
    const auto stored = serverImages();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.begin()->second.bytes.size(), kEightMiB);
    EXPECT_EQ(stored.begin()->second.mimeType, "image/png");
    ASSERT_TRUE(processEventsUntil([&] { return imageViews(page).size() == 1; }));
    EXPECT_TRUE(imageViews(page).first()->image()->isBroken());
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("document-broken-image")));
}

TEST_F(SharedPageImagesTest, ImagesLoadOncePerScreenAndAFailedLoadRetriesOnce) {
    const QString shown = QStringLiteral("11111111-1111-4111-8111-111111111111");
    const QString missing = QStringLiteral("22222222-2222-4222-8222-222222222222");
    putServerImage(shown, encodedImage("PNG", QSize(20, 10)));
    setServerContent(contentWithImages({QStringLiteral("attachment:") + shown,
                                        QStringLiteral("attachment:") + missing,
                                        QStringLiteral("attachment:") + shown}));
    auto* page = open();
    ASSERT_TRUE(processEventsUntil([&] {
        for (auto* view : imageViews(page))
            if (view->retryButton()->isVisible()) return true;
        return false;
    }));
    ASSERT_TRUE(processEventsUntil([&] {
        int loaded = 0;
        for (auto* view : imageViews(page)) loaded += view->image()->isLoaded() ? 1 : 0;
        return loaded == 2;
    }));
    EXPECT_EQ(imageDownloads(shown), 1);
    EXPECT_EQ(imageDownloads(missing), 1);
    EXPECT_TRUE(snackText().isEmpty());

    // A redraw of the document asks for no image again.
    page->editor()->setText(contentWithImages({QStringLiteral("attachment:") + shown}));
    ASSERT_TRUE(processEventsUntil([&] { return allLoaded(page, 1); }));
    EXPECT_EQ(imageDownloads(shown), 1);

    page->editor()->setText(contentWithImages(
        {QStringLiteral("attachment:") + missing, QStringLiteral("attachment:") + missing}));
    SharedPageImageView* failed = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        const auto views = imageViews(page);
        failed = views.isEmpty() ? nullptr : views.first();
        return views.size() == 2 && failed->retryButton()->isVisible();
    }));
    EXPECT_EQ(failed->retryButton()->text(),
              i18n::tr(QStringLiteral("document_editor.image_unavailable")));
    EXPECT_EQ(imageDownloads(missing), 1);
    putServerImage(missing, encodedImage("PNG"));
    failed->retryButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return allLoaded(page, 2); }));
    EXPECT_EQ(imageDownloads(missing), 2);
}

TEST_F(SharedPageImagesTest, PicturesNamingFarMorePixelsThanShownAreHeldAtTheShownSize) {
    // Another member's pictures: small files of a plain colour that name millions of pixels,
    // one uploaded to the page, one linked by its address.
    const QByteArray huge = encodedImage("PNG", QSize(3000, 1500));
    ASSERT_LT(huge.size(), PageImageView::kMaxImageBytes);
    const QString uploaded = QStringLiteral("33333333-3333-4333-8333-333333333333");
    putServerImage(uploaded, huge);
    PictureHost web(huge);
    setServerContent(contentWithImages({QStringLiteral("attachment:") + uploaded,
                                        web.baseUrl().toString() + QStringLiteral("/wide.png")}));
    auto* page = open();
    QList<PageImageView*> pictures;
    ASSERT_TRUE(processEventsUntil([&] {
        pictures = page->findChildren<PageImageView*>(QStringLiteral("page-image"));
        return pictures.size() == 2 && std::all_of(pictures.begin(), pictures.end(),
                                                   [](auto* view) { return view->isLoaded(); });
    }));
    // Twice the largest box a picture is shown in, the proportions kept.
    for (PageImageView* picture : pictures) {
        EXPECT_EQ(picture->heldSize(), QSize(1440, 720));
        EXPECT_EQ(picture->sizeHint(), QSize(720, 360));
    }
    EXPECT_EQ(imageDownloads(uploaded), 1);
    EXPECT_EQ(web.receivedCount(), 1u);
}

TEST_F(SharedPageImagesTest, OnlyPictureFormatsAreDecodedWhateverTheFileIsCalled) {
    // Another member's uploads, each stored as "image/png": pictures in the formats a page
    // takes are shown; images of other formats that the system can read are not decoded.
    // A GIF of one pixel (no writer here makes GIFs).
    const QByteArray gif =
        QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
    const std::vector<std::pair<QByteArray, bool>> uploads = {
        {encodedImage("PNG"), true},  {encodedImage("JPEG"), true},
        {encodedImage("BMP"), true},  {gif, true},
        {encodedImage("XBM"), false}, {encodedImage("XPM"), false},
        {encodedImage("PPM"), false}, {encodedImage("ICO"), false},
    };
    QStringList sources;
    for (size_t i = 0; i < uploads.size(); ++i) {
        ASSERT_FALSE(uploads[i].first.isEmpty()) << i;
        const QString id = QStringLiteral("44444444-4444-4444-8444-44444444444%1").arg(i);
        putServerImage(id, uploads[i].first);
        sources << QStringLiteral("attachment:") + id;
    }
    setServerContent(contentWithImages(sources));
    auto* page = open();
    QList<SharedPageImageView*> views;
    ASSERT_TRUE(processEventsUntil([&] {
        views = imageViews(page);
        return views.size() == qsizetype(uploads.size()) &&
               std::all_of(views.begin(), views.end(), [](SharedPageImageView* view) {
                   return view->image()->isLoaded() || view->image()->isBroken();
               });
    }));
    for (size_t i = 0; i < uploads.size(); ++i) {
        EXPECT_EQ(views[qsizetype(i)]->image()->isBroken(), !uploads[i].second) << i;
    }
}

// A JPEG of 40 by 30 pixels, progressive or in one scan; its frame names `side` by `side`
// pixels when given.
QByteArray jpegNaming(bool progressive, int side = 0) {
    QImage image(QSize(40, 30), QImage::Format_RGB32);
    image.fill(QColor(200, 60, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    const qsizetype frame =
        bytes.indexOf(progressive ? QByteArrayView("\xFF\xC2") : QByteArrayView("\xFF\xC0"));
    EXPECT_GT(frame, 0);
    if (side > 0 && frame > 0) {
        // Marker, length and precision come before the height and the width.
        for (qsizetype at : {frame + 5, frame + 7}) {
            bytes[at] = char(side >> 8);
            bytes[at + 1] = char(side & 0xFF);
        }
    }
    return bytes;
}

TEST_F(SharedPageImagesTest, AProgressiveJpegNamingAHugePictureIsNotDecoded) {
    // Another member's uploads of some hundred bytes that name 10,000 pixels a side. Decoding
    // the progressive one would hold 300 MB of coefficients (at 65,500 a side, 13 GB); the one
    // in a single scan is decoded a band at a time, scaled down, and is shown. So is an
    // ordinary progressive JPEG.
    const std::vector<std::pair<QByteArray, bool>> uploads = {
        {jpegNaming(true), true},
        {jpegNaming(true, 10000), false},
        {jpegNaming(false, 10000), true},
    };
    QStringList sources;
    for (size_t i = 0; i < uploads.size(); ++i) {
        ASSERT_LT(uploads[i].first.size(), 2000) << i;
        const QString id = QStringLiteral("55555555-5555-4555-8555-55555555555%1").arg(i);
        putServerImage(id, uploads[i].first);
        sources << QStringLiteral("attachment:") + id;
    }
    setServerContent(contentWithImages(sources));
    auto* page = open();
    QList<SharedPageImageView*> views;
    ASSERT_TRUE(processEventsUntil([&] {
        views = imageViews(page);
        return views.size() == qsizetype(uploads.size()) &&
               std::all_of(views.begin(), views.end(), [](SharedPageImageView* view) {
                   return view->image()->isLoaded() || view->image()->isBroken();
               });
    }));
    for (size_t i = 0; i < uploads.size(); ++i)
        EXPECT_EQ(views[qsizetype(i)]->image()->isLoaded(), uploads[i].second) << i;
}

// The threads of this process.
int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

TEST_F(SharedPageImagesTest, ManyPicturesLinkedByAddressShareOneNetworkAccess) {
    // Another member's page of many small pictures linked by their addresses.
    PictureHost web(encodedImage("PNG", QSize(4, 4)));
    QStringList sources;
    for (int i = 0; i < 30; ++i)
        sources << web.baseUrl().toString() + QStringLiteral("/p%1.png").arg(i);
    setServerContent(contentWithImages(sources));
    const int before = threadCount();
    auto* page = open();
    ASSERT_TRUE(processEventsUntil([&] {
        const auto pictures = page->findChildren<PageImageView*>(QStringLiteral("page-image"));
        return pictures.size() == 30 && std::all_of(pictures.begin(), pictures.end(),
                                                    [](auto* view) { return view->isLoaded(); });
    }));
    EXPECT_EQ(web.receivedCount(), 30u);
    // Not a thread (nor a connection pool) of its own for each picture.
    EXPECT_LT(threadCount() - before, 8);
}

// Another member's page must not make this app ask this computer or a network around it for
// anything: such pictures show as broken and their hosts hear nothing.
TEST_F(SharedPageImagesTest, PicturesLinkedToThisComputerOrAPrivateNetworkAreNeverFetched) {
    refusedPictureAddress_ = nullptr;
    PictureHost web(encodedImage("PNG", QSize(4, 4)));
    const QString port = QString::number(web.baseUrl().port());
    const QStringList sources{
        web.baseUrl().toString() + QStringLiteral("/direct.png"),
        QStringLiteral("http://localhost:%1/by-name.png").arg(port),
        QStringLiteral("http://[::ffff:127.0.0.1]:%1/mapped.png").arg(port),
        QStringLiteral("http://0.0.0.0:%1/any.png").arg(port),
        QStringLiteral("http://[::1]:%1/six.png").arg(port),
        QStringLiteral("http://10.1.2.3/private.png"),
        QStringLiteral("http://192.168.0.1/router.png"),
        QStringLiteral("http://169.254.169.254/latest/meta-data.png"),
        QStringLiteral("https://[fd00::1]/unique-local.png"),
        QStringLiteral("http://unresolvable.invalid/missing.png"),
    };
    setServerContent(contentWithImages(sources));
    auto* page = open();
    QList<PageImageView*> pictures;
    ASSERT_TRUE(processEventsUntil([&] {
        pictures = page->findChildren<PageImageView*>(QStringLiteral("page-image"));
        return pictures.size() == sources.size() &&
               std::all_of(pictures.begin(), pictures.end(),
                           [](auto* view) { return view->isBroken(); });
    }));
    EXPECT_EQ(web.receivedCount(), 0u);
}

// A redirect is checked like the address itself: a host that is allowed cannot send the app on
// to one that is not.
TEST_F(SharedPageImagesTest, EveryRedirectOfALinkedPictureIsCheckedToo) {
    PictureHost web(encodedImage("PNG", QSize(4, 4)));
    const struct {
        const char* name;
        int allowedQuestions;  // how many host checks are answered "allowed"
        bool loaded;
        std::size_t requests;
    } cases[] = {{"followed", 100, true, 2}, {"refused", 1, false, 1}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::size_t before = web.receivedCount();
        auto questions = std::make_shared<int>(0);
        refusedPictureAddress_ = [questions, limit = each.allowedQuestions](const IpAddress&) {
            return ++*questions > limit;
        };
        setServerContent(contentWithImages(
            {web.baseUrl().toString() + QStringLiteral("/moved/%1.png").arg(each.name)}));
        auto* page = open();
        PageImageView* picture = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            picture = page->findChild<PageImageView*>(QStringLiteral("page-image"));
            return picture && (picture->isLoaded() || picture->isBroken());
        }));
        EXPECT_EQ(picture->isLoaded(), each.loaded);
        EXPECT_EQ(web.receivedCount() - before, each.requests);
        EXPECT_EQ(*questions, 2);
        delete page;
    }
}

QCoro::Task<QList<IpAddress>> answered(QList<IpAddress> addresses) { co_return addresses; }

// The address that `text` writes.
IpAddress addressOf(const QString& text) {
    const std::optional<IpAddress> address = networkModule().parseAddress(text);
    EXPECT_TRUE(address) << text.toStdString();
    return address.value_or(IpAddress());
}

// A name server may answer an allowed address when the name is checked and a local one when
// the download would look the name up again (DNS rebinding): the picture is asked at the
// address that was checked, under its name, and so is every redirect in its turn. The name
// does not resolve on this computer, so only the checked address can reach the host.
TEST_F(SharedPageImagesTest, ALinkedPictureIsAskedAtTheAddressItsNameWasCheckedAt) {
    PictureHost web(encodedImage("PNG", QSize(4, 4)));
    const QString port = QString::number(web.baseUrl().port());
    const struct {
        const char* name;
        const char* path;
        QStringList answers;  // the name server's answers in turn, the last one ever after
        bool loaded;
        QStringList asked;  // the paths the host received
        int lookups;
    } cases[] = {
        {"asked once", "/direct.png", {"127.0.0.1", "10.0.0.1"}, true, {"/direct.png"}, 1},
        {"redirected",
         "/moved/followed.png",
         {"127.0.0.1", "127.0.0.1", "10.0.0.1"},
         true,
         {"/moved/followed.png", "/followed.png"},
         2},
        {"rebound at the redirect",
         "/moved/rebound.png",
         {"127.0.0.1", "10.0.0.1"},
         false,
         {"/moved/rebound.png"},
         2},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::size_t before = web.receivedCount();
        auto lookups = std::make_shared<QStringList>();
        resolvePictureHost_ = [lookups, answers = each.answers](QString host) {
            const QString answer = answers.value(std::min(lookups->size(), answers.size() - 1));
            lookups->append(host);
            return answered({addressOf(answer)});
        };
        setServerContent(contentWithImages(
            {QStringLiteral("http://pictures.invalid:%1%2").arg(port, each.path)}));
        auto* page = open();
        PageImageView* picture = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            picture = page->findChild<PageImageView*>(QStringLiteral("page-image"));
            return picture && (picture->isLoaded() || picture->isBroken());
        }));
        EXPECT_EQ(picture->isLoaded(), each.loaded);
        EXPECT_EQ(lookups->size(), each.lookups);
        EXPECT_EQ(lookups->count(QStringLiteral("pictures.invalid")), each.lookups);
        const std::vector<FakeHttpRequest> received = web.received();
        QStringList asked;
        for (std::size_t i = before; i < received.size(); ++i) {
            asked << received[i].path();
            EXPECT_EQ(received[i].header("Host"), "pictures.invalid:" + port.toLatin1());
        }
        EXPECT_EQ(asked, each.asked);
        delete page;
    }
}

TEST(PinnedPictureRequest, NamesTheCheckedAddressAndKeepsTheNameForTheServer) {
    const struct {
        const char* url;
        const char* address;
        const char* sentTo;
        const char* host;
        const char* verifiedName;
    } cases[] = {
        {"https://pictures.example:8443/a.png?s=1", "93.184.216.34",
         "https://93.184.216.34:8443/a.png?s=1", "pictures.example:8443", "pictures.example"},
        {"https://pictures.example/a.png", "2001:db8::7", "https://[2001:db8::7]/a.png",
         "pictures.example", "pictures.example"},
        {"http://pictures.example:80/a.png", "93.184.216.34", "http://93.184.216.34:80/a.png",
         "pictures.example", ""},
        {"https://b\u00fccher.example/a.png", "93.184.216.34", "https://93.184.216.34/a.png",
         "xn--bcher-kva.example", "xn--bcher-kva.example"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.url);
        const NetworkRequest request = pinnedPictureRequest(
            QUrl(QString::fromUtf8(each.url)), addressOf(QString::fromLatin1(each.address)));
        EXPECT_EQ(request.url.toString(), QString::fromLatin1(each.sentTo));
        QByteArray host;
        for (const auto& [name, value] : request.headers)
            if (name == "Host") host = value;
        EXPECT_EQ(host, QByteArray(each.host));
        EXPECT_EQ(request.peerVerifyName, QString::fromLatin1(each.verifiedName));
        EXPECT_EQ(request.redirects, NetworkRedirects::manual);
        EXPECT_FALSE(request.http2Allowed);
    }
}

TEST_F(SharedPageImagesTest, OtherSourcesAndRepositoriesWithoutImages) {
    setServerContent(
        contentWithImages({QStringLiteral("ftp://example.test/a.png"),
                           server_.baseUrl().toString() + QStringLiteral("/none.png")}));
    auto* page = open();
    PageImageView* web = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        web = page->findChild<PageImageView*>(QStringLiteral("page-image"));
        return web && page->findChild<QLabel*>(QStringLiteral("page-image-unavailable"));
    }));
    ASSERT_TRUE(processEventsUntil([&] { return web->isBroken(); }));
    startEditing(page);
    EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("document-image")));
    delete page;

    // A repository without the image operations: no image button, "attachment:" not shown.
    auto memory = std::make_shared<InMemorySharedPagesRepository>(
        RepositoryScope::onlineAccount(QString::fromStdString(kAccount)));
    const SharedPageRecord created = runTask(memory->createPage(QStringLiteral("Memo")));
    runTask(memory->savePage(created.id, created.title,
                             contentWithImages({QStringLiteral("attachment:x")}), 1, std::nullopt));
    pageId_ = created.id;
    auto* plain = open(memory);
    EXPECT_FALSE(plain->imageLoads());
    runTask(plain->controller()->toggleMode());
    EXPECT_TRUE(plain->controller()->isEditing());
    EXPECT_FALSE(plain->findChild<QToolButton*>(QStringLiteral("document-image")));
    EXPECT_TRUE(processEventsUntil(
        [&] { return plain->findChild<QLabel*>(QStringLiteral("page-image-unavailable")); }));
}

}  // namespace

namespace {

// What a picture view shows: "loaded", "broken" or "loading".
std::string pictureState(const PageImageView* view) {
    return view->isLoaded() ? "loaded" : view->isBroken() ? "broken" : "loading";
}

// The pictures of a page editor's embeds, in document order.
QList<PageImageView*> pagePictures(const PageDocumentEditor* editor) {
    const auto& views = editor->textEdit()->embedViews();
    QList<int> keys = views.keys();
    std::sort(keys.begin(), keys.end());
    QList<PageImageView*> found;
    for (int key : keys) {
        QWidget* view = views.value(key).data();
        if (auto* picture = qobject_cast<PageImageView*>(view)) {
            found.append(picture);
        } else if (view) {
            if (auto* inner = view->findChild<PageImageView*>()) found.append(inner);
        }
    }
    return found;
}

}  // namespace

// Content another member wrote into a shared page, copied from there and pasted into one of the
// user's private pages, keeps the shared page's rule: its pictures are never fetched from this
// computer or a private network, also once the page is saved and opened again. The private
// page's own pictures, and those copied between private pages, load from wherever they point.
TEST_F(SharedPageImagesTest, PicturesPastedFromASharedPageKeepItsRuleInAPrivatePage) {
    refusedPictureAddress_ = nullptr;
    PictureHost web(encodedImage("PNG", QSize(4, 4)));
    const QString base = web.baseUrl().toString();
    setServerContent(contentWithImages({base + QStringLiteral("/theirs.png")}));
    auto* shared = open();
    startEditing(shared);

    PagesFixture pages;
    // A window of the private pages' own, which goes before the pages it shows.
    auto privateWindow = std::make_unique<QWidget>();
    privateWindow->resize(700, 1000);
    new QVBoxLayout(privateWindow.get());
    const PrivatePageRecord mine = pages.addPage(
        1, QStringLiteral("Mine"), contentWithImages({base + QStringLiteral("/mine.png")}));
    auto openPrivate = [&](const PrivatePageRecord& record) {
        PrivatePageDocument::Services services;
        services.model = pages.model.get();
        services.attachments = pages.attachments;
        auto* document = new PrivatePageDocument(record, new QLabel(record.title), services);
        privateWindow->layout()->addWidget(document);
        document->setAutosaveDelay(20);
        privateWindow->show();
        return document;
    };
    auto* document = openPrivate(mine);
    auto states = [](const PageDocumentEditor* editor) {
        std::vector<std::string> shown;
        for (const PageImageView* view : pagePictures(editor)) shown.push_back(pictureState(view));
        return shown;
    };
    auto waitFor = [&](const PageDocumentEditor* editor, std::vector<std::string> wanted) {
        EXPECT_TRUE(processEventsUntil([&] { return states(editor) == wanted; }))
            << testing::PrintToString(states(editor));
    };
    waitFor(document->editor(), {"loaded"});
    waitFor(shared->editor(), {"broken"});

    // The user copies the whole shared page and pastes it under their own picture, then copies
    // their own picture and pastes it after that.
    QTextEdit* from = shared->editor()->textEdit();
    from->setFocus();
    QTest::keyClick(from, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(from, Qt::Key_C, Qt::ControlModifier);
    document->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"))->click();
    ASSERT_TRUE(document->isEditing());
    QTextEdit* into = document->editor()->textEdit();
    into->setFocus();
    QTest::keyClick(into, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(into, Qt::Key_Return);
    QTest::keyClick(into, Qt::Key_V, Qt::ControlModifier);
    waitFor(document->editor(), {"loaded", "broken"});
    QTest::keyClick(into, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(into, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(into, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(into, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(into, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(into, Qt::Key_Return);
    QTest::keyClick(into, Qt::Key_V, Qt::ControlModifier);
    waitFor(document->editor(), {"loaded", "broken", "loaded"});
    ASSERT_TRUE(
        processEventsUntil([&] { return !document->hasUnsavedText() && !document->isSaving(); }));

    // Left and opened again from what was stored, the page shows the same.
    delete document;
    auto* again = openPrivate(*pages.stored(mine.id));
    waitFor(again->editor(), {"loaded", "broken", "loaded"});
    for (const FakeHttpRequest& request : web.received())
        EXPECT_EQ(request.path(), QStringLiteral("/mine.png"));
    EXPECT_GE(web.receivedCount(), 2u);
}
