// Opening a search hit of a day long ago in the journal feed of a large local profile, in the
// app's own window (offscreen platform): 90,000 journal notes (9,000 days of ten, from
// 2000-01-01), each with its full-text row. A word is typed into the notes search of the app
// bar, the panel is closed with Esc and the first hit of the results is clicked; the step is
// timed by the longest stall of the UI thread (a 10 ms timer's worst lateness) from the click
// until the hit's note is shown tinted in the feed.
//
// The measured hit is a note of the 300th day, some 24 years before the last one: the feed's
// window is widened through that day. The reference, in the same run and the same window, is
// the same steps for a hit of the third newest day, which the first window already holds. Both
// stalls are printed with the ratio of the first to the second: a hit far back should stall
// the UI thread no longer than a near one.
#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QListView>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <random>

#include "journal_fill.h"
#include "main.h"
#include "profile_window.h"
#include "support/run_task.h"
#include "ui/app/theme.h"
#include "ui/search/notes_search_controller.h"
#include "ui/search/notes_search_sheet.h"
#include "ui_stalls.h"

using namespace vellumby;
using vellumby::bench::click;
using vellumby::bench::shown;
using vellumby::bench::stallOf;
using vellumby::test::processEventsUntil;

namespace {

constexpr int kDays = 9000;
constexpr int kNotesPerDay = 10;
// The days of the two hits (0 is 2000-01-01) and their words, which no other note holds.
constexpr int kFarDay = 300;
constexpr int kNearDay = kDays - 3;
const QString kFarWord = QStringLiteral("vortex");
const QString kNearWord = QStringLiteral("quokka");

// Random words, the first note of each hit's day led by its word.
QString noteText(std::mt19937& random, int day, int note) {
    const QString words = bench::randomWords(random);
    if (note == 0 && day == kFarDay) return kFarWord + QLatin1Char(' ') + words;
    if (note == 0 && day == kNearDay) return kNearWord + QLatin1Char(' ') + words;
    return words;
}

// The stall from the click on the first hit of `word` until its note shows tinted in the feed.
double openHit(AppWindow& window, const QString& word, int day) {
    click(window, QStringLiteral("knowledge-base-search"));
    QLineEdit* field = nullptr;
    if (!processEventsUntil([&] {
            return (field = shown<QLineEdit>(window, QStringLiteral("repository-notes-search")));
        })) {
        std::fputs("no notes search field\n", stderr);
        std::exit(1);
    }
    auto* panel =
        shown<RepositoryNotesSearchSheet>(window, QStringLiteral("knowledge-search-panel"));
    RepositoryNotesSearchController* search = panel->controller();
    field->setFocus();
    QTest::keyClicks(field, word);
    if (!processEventsUntil([&] {
            return search->queryText() == word && !search->debouncing() && !search->loading() &&
                   search->results().size() == 1;
        })) {
        std::fprintf(stderr, "no single hit of %s\n", qPrintable(word));
        std::exit(1);
    }
    QTest::keyClick(field, Qt::Key_Escape);
    QListView* list = nullptr;
    if (!processEventsUntil([&] {
            list = shown<QListView>(window, QStringLiteral("notes-search-result-list"));
            return list && list->model()->rowCount() > 1;
        })) {
        std::fputs("no result list\n", stderr);
        std::exit(1);
    }
    QTest::qWait(300);
    const QString noteId = bench::benchUuid(3, day * kNotesPerDay);
    const double stall = stallOf(
        "open hit",
        [&] {
            // The day's heading, then the hit's card.
            const QModelIndex card = list->model()->index(1, 0);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualRect(card).center());
        },
        [&] {
            auto* note = shown<QFrame>(window, QStringLiteral("journal-note-") + noteId);
            return note && note->property("tinted").toBool() && !note->visibleRegion().isEmpty();
        });
    QTest::qWait(300);
    click(window, QStringLiteral("clear-knowledge-search"));
    QTest::qWait(500);
    return stall;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability.info=false"));
    theme::apply(application);
    QTemporaryDir dir;
    bench::saveLocalProfile(dir.path(), [](SyncV5Database& database) {
        std::mt19937 random(20261217);
        bench::fillJournal(
            database, kDays, kNotesPerDay,
            [&](int day, int note) { return noteText(random, day, note); }, true);
    });
    auto window = bench::openProfileWindow(dir.path());
    // The near hit first: the far one widens the feed's window for good.
    const double near = openHit(*window, kNearWord, kNearDay);
    const double far = openHit(*window, kFarWord, kFarDay);
    std::printf("open a search hit of the third newest day (reference): %.1f ms\n", near);
    std::printf("open a search hit of a day 24 years back: %.1f ms\n", far);
    std::printf("journal reveal, worst stall of a hit far back vs a near one: %.2fx\n",
                far / std::max(1.0, near));
    std::fflush(stdout);
    test::runTask(window->shutdown());
    window.reset();
    return 0;
}
