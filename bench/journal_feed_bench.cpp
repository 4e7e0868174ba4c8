// The journal feed of a large local profile in the app's own window (offscreen platform):
// 100,000 journal notes (10,000 days of ten). Each step is timed by the longest stall of the UI
// thread (a 10 ms timer's worst lateness) from the step until the feed has settled:
//   - scrolled down a screen at a time (60 screens), loading older days as the end nears;
//   - scrolled down as a mouse wheel does, 120 pixels at a time (150 steps);
//   - scrolled back up a screen at a time over the days already loaded (60 screens).
// Each as its worst and median step. The reference, in the same run, is the stall of a plain
// tab switch to the people tab of the same window, until that tab is shown (the median of
// five). The stalls are printed with their ratios to it.
#include <QApplication>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "journal_fill.h"
#include "main.h"
#include "profile_window.h"
#include "support/fake_credential_store.h"
#include "support/online_fixture.h"
#include "support/run_task.h"
#include "ui/app/theme.h"
#include "ui_stalls.h"
#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/journal/journal_feed.h"

using namespace vellumby;
using vellumby::bench::after;
using vellumby::bench::shown;
using vellumby::bench::stallsOf;
using vellumby::test::processEventsUntil;

namespace {

constexpr int kDays = 10000;
constexpr int kNotesPerDay = 10;

// Steps `steps` times, each step given 150 ms to settle.
template <typename Step>
std::pair<double, double> scrollStalls(const char* what, int steps, Step step) {
    return stallsOf(what, steps, step, [wait = std::function<bool()>()](int) mutable {
        if (!wait) wait = after(150);
        if (!wait()) return false;
        wait = nullptr;
        return true;
    });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability.info=false"));
    theme::apply(application);
    QTemporaryDir dir;
    bench::saveLocalProfile(dir.path(), [](SyncV5Database& database) {
        bench::fillJournal(database, kDays, kNotesPerDay);
    });
    auto window = bench::openProfileWindow(dir.path());

    // To the people tab and back to the journal, five times; the median stall.
    const double people = bench::peopleTabSwitches(*window).median;
    QTest::qWait(500);
    auto* feed = shown<JournalRepositoryView>(*window, QStringLiteral("journal_repository_view"));
    if (!feed) {
        std::fputs("no journal feed\n", stderr);
        return 1;
    }
    QScrollBar* bar = feed->scrollArea()->verticalScrollBar();
    const auto pages = scrollStalls("scroll down", 60,
                                    [&](int) { bar->setValue(bar->value() + bar->pageStep()); });
    const auto wheel =
        scrollStalls("wheel down", 150, [&](int) { bar->setValue(bar->value() + 120); });
    const auto back =
        scrollStalls("scroll up", 60, [&](int) { bar->setValue(bar->value() - bar->pageStep()); });
    auto line = [people](const char* what, std::pair<double, double> ms) {
        std::printf("%s: worst %.1f ms (%.2fx), median %.1f ms (%.2fx)\n", what, ms.first,
                    ms.first / people, ms.second, ms.second / people);
    };
    std::printf("people tab switch (reference, median): %.1f ms\n", people);
    line("scroll the journal feed down a screen at a time (60 screens)", pages);
    line("scroll the journal feed down 120 px at a time (150 steps)", wheel);
    line("scroll the journal feed back up a screen at a time (60 screens)", back);
    std::printf("days shown: %d, built: %d\n", int(feed->findChildren<JournalDayBlock*>().size()),
                feed->builtDays());
    std::fflush(stdout);
    test::runTask(window->shutdown());
    window.reset();
    return 0;
}
