// A private page of 200,000 characters with 114 images (attachments of the page, read from
// their files) and 94 horizontal rules, in the page screen of a 1280 x 800 window: opened
// until the screen settles (every image made for the part in view shown, nothing left to do),
// switched to editing with a click on the mode button, and five characters typed near its top. Each
// figure is printed against the same page with its images and rules removed, measured in the same
// run; target at most 2x each. Release build.
#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <nlohmann/json.hpp>

#include "ratio_reporter.h"
#include "support/pages_fixture.h"
#include "ui/app/theme.h"
#include "ui/pages/private_page_document.h"
#include "widgets/attachments/attachment_inline_list.h"
#include "widgets/page_document_editor.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

using Json = nlohmann::ordered_json;

constexpr int kCharacters = 200000;
constexpr int kImages = 114;
constexpr int kRules = 94;

// The page's content: paragraphs, some headings and list lines, with the embeds spread
// evenly between them (none when `embeds` is false, the text otherwise the same).
QString pageContent(const QStringList& imageIds, bool embeds) {
    static const char* const words[] = {"garden", "morning", "letter",   "window", "river",
                                        "the",    "of",      "notebook", "coffee", "evening",
                                        "and",    "a",       "travel",   "idea",   "summer"};
    Json ops = Json::array();
    int characters = 0;
    int paragraph = 0;
    const int embedCount = kImages + kRules;
    // About 1,000 paragraphs of about 200 characters; an embed after every few.
    const int paragraphs = kCharacters / 200;
    int nextImage = 0;
    int nextRule = 0;
    while (characters < kCharacters) {
        std::string text;
        for (int w = 0; text.size() < 190; ++w) {
            if (!text.empty()) text += ' ';
            text += words[(paragraph * 7 + w * 3) % 15];
        }
        characters += int(text.size()) + 1;
        ops.push_back({{"insert", text}});
        if (paragraph % 25 == 0) {
            ops.push_back({{"insert", "\n"}, {"attributes", {{"heading", 2}}}});
        } else if (paragraph % 9 == 0) {
            ops.push_back({{"insert", "\n"}, {"attributes", {{"block", "ul"}}}});
        } else {
            ops.push_back({{"insert", "\n"}});
        }
        ++paragraph;
        const int slot = paragraph * embedCount / paragraphs;
        while (embeds && nextImage + nextRule < std::min(slot, embedCount)) {
            // Images and rules in turn, in proportion.
            const bool image = nextRule >= kRules ||
                               (nextImage < kImages && nextImage * kRules <= nextRule * kImages);
            Json embed = Json::object();
            if (image) {
                embed["source"] = ("attachment:" + imageIds.at(nextImage++)).toStdString();
                embed["_type"] = "image";
            } else {
                ++nextRule;
                embed["_type"] = "hr";
            }
            embed["_inline"] = false;
            ops.push_back({{"insert", embed}});
            ops.push_back({{"insert", "\n"}});
        }
    }
    const Json page = {{"format", "vellumby-page"}, {"version", 1}, {"ops", ops}};
    return QString::fromStdString(page.dump());
}

QImage picture(int n) {
    QImage image(320 + (n % 5) * 40, 180 + (n % 3) * 30, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 37) % 360, 160, 220));
    return image;
}

struct Pages {
    PagesFixture fixture;
    PrivatePageRecord withEmbeds;
    PrivatePageRecord withoutEmbeds;

    Pages() {
        const QString pageId = PagesFixture::pageId(1);
        QStringList imageIds;
        for (int n = 0; n < kImages; ++n) {
            imageIds.append(
                QStringLiteral("a0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
        }
        // The pages come first (an attachment is linked to a page that exists); titles are
        // unique, so the page without embeds has its own (of the same length).
        withEmbeds = fixture.addPage(1, QStringLiteral("Travels"), pageContent(imageIds, true));
        withoutEmbeds = fixture.addPage(2, QStringLiteral("Voyages"), pageContent(imageIds, false));
        for (int n = 0; n < kImages; ++n)
            fixture.addImageAttachment(pageId, imageIds.at(n), picture(n), n);
    }
};

Pages* pages = nullptr;

// Runs the event loop until nothing is left to do and `ready` holds.
bool settle(const std::function<bool()>& ready) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QDeadlineTimer deadline(600000);
    while (!deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents();
        if (dispatcher->processEvents(QEventLoop::AllEvents)) continue;
        if (ready()) return true;
        // Wait for a worker (an image being read) to report, waking now and then to check the
        // time left.
        QTimer wake;
        wake.start(100);
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return false;
}

bool imagesShown(QWidget* screen, bool embeds) {
    const auto views = screen->findChildren<DocumentAttachmentImage*>();
    // The screen makes image views only for the embeds near the part in view; those must show.
    if (embeds && views.isEmpty()) return false;
    return std::all_of(views.cbegin(), views.cend(), [](DocumentAttachmentImage* view) {
        return view->image() && view->image()->state() == AttachmentImage::State::shown;
    });
}

// The page screen in a window of its own.
struct Screen {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    PrivatePageDocument* document = nullptr;

    explicit Screen(const PrivatePageRecord& page) {
        window->resize(1280, 800);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        window->show();
        PrivatePageDocument::Services services;
        services.model = pages->fixture.model.get();
        services.attachments = pages->fixture.attachments;
        document = new PrivatePageDocument(page, new QLabel(page.title), services);
        // Typing is measured without the save that follows the pause.
        document->setAutosaveDelay(3600 * 1000);
        layout->addWidget(document);
    }
    ~Screen() {
        if (document->hasUnsavedText()) runTask(document->save());
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool settled(bool embeds) {
        return settle([&] { return imagesShown(document, embeds); });
    }
    void startEditing() {
        auto* toggle = document->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"));
        QTest::mouseClick(toggle, Qt::LeftButton);
    }
    void typeNearTheTop() {
        QTextEdit* edit = document->editor()->textEdit();
        QTextCursor cursor(edit->document()->findBlockByNumber(2));
        edit->setTextCursor(cursor);
        QTest::keyClicks(edit, QStringLiteral("words"));
    }
};

const PrivatePageRecord& pageOf(bool embeds) {
    return embeds ? pages->withEmbeds : pages->withoutEmbeds;
}

// One untimed pass through what a benchmark measures, so that its first timed run does not
// also pay what only the first page screen of the process pays (or what the benchmark before
// it left running on the machine's two cores).
void warmUp(bool embeds) {
    Screen screen(pageOf(embeds));
    screen.settled(embeds);
    screen.startEditing();
    screen.settled(embeds);
    screen.typeNearTheTop();
    screen.settled(embeds);
}

void open(benchmark::State& state, bool embeds) {
    warmUp(embeds);
    for (auto _ : state) {
        auto screen = std::make_unique<Screen>(pageOf(embeds));
        if (!screen->settled(embeds)) state.SkipWithError("the page did not settle");
        state.PauseTiming();
        screen.reset();
        state.ResumeTiming();
    }
}

void editMode(benchmark::State& state, bool embeds) {
    warmUp(embeds);
    for (auto _ : state) {
        state.PauseTiming();
        auto screen = std::make_unique<Screen>(pageOf(embeds));
        const bool opened = screen->settled(embeds);
        state.ResumeTiming();
        screen->startEditing();
        if (!opened || !screen->settled(embeds) || !screen->document->isEditing())
            state.SkipWithError("editing did not start");
        state.PauseTiming();
        screen.reset();
        state.ResumeTiming();
    }
}

void typing(benchmark::State& state, bool embeds) {
    warmUp(embeds);
    for (auto _ : state) {
        state.PauseTiming();
        auto screen = std::make_unique<Screen>(pageOf(embeds));
        screen->settled(embeds);
        screen->startEditing();
        const bool editing = screen->settled(embeds) && screen->document->isEditing();
        state.ResumeTiming();
        screen->typeNearTheTop();
        if (!editing || !screen->settled(embeds) || !screen->document->hasUnsavedText())
            state.SkipWithError("typing did not reach the page");
        state.PauseTiming();
        screen.reset();
        state.ResumeTiming();
    }
}

void BM_PageOpen_Embeds(benchmark::State& state) { open(state, true); }
void BM_PageOpen_Plain(benchmark::State& state) { open(state, false); }
void BM_PageEditMode_Embeds(benchmark::State& state) { editMode(state, true); }
void BM_PageEditMode_Plain(benchmark::State& state) { editMode(state, false); }
void BM_PageTyping_Embeds(benchmark::State& state) { typing(state, true); }
void BM_PageTyping_Plain(benchmark::State& state) { typing(state, false); }

}  // namespace

BENCHMARK(BM_PageOpen_Embeds)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_PageOpen_Plain)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_PageEditMode_Embeds)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_PageEditMode_Plain)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_PageTyping_Embeds)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_PageTyping_Plain)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability=false"));
    theme::apply(app);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter({
        {"BM_PageOpen_Embeds", "BM_PageOpen_Plain", "open / without embeds"},
        {"BM_PageEditMode_Embeds", "BM_PageEditMode_Plain", "edit mode / without embeds"},
        {"BM_PageTyping_Embeds", "BM_PageTyping_Plain", "typing / without embeds"},
    });
    {
        Pages made;
        pages = &made;
        // Each page opened once first: what a process does only once (its first image decoded,
        // the first attachment list read) is not counted against either page.
        for (const bool embeds : {true, false}) Screen(pageOf(embeds)).settled(embeds);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        pages = nullptr;
    }
    reporter.printRatio();
    benchmark::Shutdown();
    return 0;
}
