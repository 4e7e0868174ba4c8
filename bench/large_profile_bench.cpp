// The app's own window (offscreen platform) over a large local profile (large_profile_fill.h):
// 99,000 journal notes, 5,000 tasks over 20 categories (timed, on a date, repeating and
// undated), 2,000 pages that link to each other and one that links to them all, 1,000 people
// with aliases, facts, an important date and events (one with 1,500), 500 attachments (ten of
// them on one note). Each user action is timed by the longest stall of the UI thread (a 10 ms
// timer's worst lateness) from the action until its outcome is on screen:
//   - opening the tasks tab, until the agenda shows its rows;
//   - choosing the hour grid once every other view of the tab was shown, until it shows;
//   - stepping the hour grid a day on, three days wide (six steps);
//   - ticking a task of the agenda and unticking it, every view built (six times);
//   - a keystroke in the people search (each key of "smith 4");
//   - opening the person with 1,500 events from the people list, another person between
//     (three times), until the detail shows the name.
//
// The reference, in the same run, is the stall of a plain tab switch to the people tab of the
// same window, until that tab is shown (the median of five). The stalls are printed with their
// ratios to it. Before them, the people tab's first opening (its people and everybody's
// events read) until its list shows everybody: its stall against the same reference, its time
// in all and the UI thread's CPU time meanwhile (which the machine's other work changes less).
//
// With VELLUMBY_BENCH_TASKS_ONLY set, only the tasks tab is walked (its ratios against 1 ms).
// `large_profile_bench --save <folder>` only writes the profile as the installed app keeps it
// in its data folder <folder> (the app's "vellumby/preferences.json" there), for walking the
// real program over it.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLoggingCategory>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "large_profile_fill.h"
#include "main.h"
#include "profile_window.h"
#include "support/menu_clicks.h"
#include "support/run_task.h"
#include "ui/app/shell_tab_button.h"
#include "ui/app/theme.h"
#include "ui_stalls.h"
#include "widgets/people/people_list_model.h"
#include "widgets/tasks/day_view.h"
#include "widgets/tasks/task_agenda_view.h"
#include "widgets/tasks/task_entry_model.h"

using namespace vellumby;
using vellumby::bench::click;
using vellumby::bench::shown;
using vellumby::bench::stallOf;
using vellumby::bench::stallsOf;
using vellumby::test::processEventsUntil;

namespace {

const bench::LargeProfileSize kSize;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// Chooses the tasks tab's view `index` in the tab's section menu.
void chooseTasksView(QWidget& window, int index) {
    auto* chooser = shown<ShellTabButton>(window, QStringLiteral("tasks-dropdown"));
    if (!chooser) fail("no tasks tab chooser");
    QTest::mouseClick(chooser, Qt::LeftButton, {}, chooser->arrowRect().center());
    QMenu* sections = test::shownMenu(QStringLiteral("tasks-section-menu"));
    if (!sections) fail("no tasks section menu");
    test::clickMenuEntry(sections, test::menuEntry(sections, QString::number(index)));
}

struct Stalls {
    std::vector<std::pair<const char*, double>> single;
    std::vector<std::pair<const char*, std::pair<double, double>>> steps;

    void print(double reference) const {
        for (const auto& [what, ms] : single)
            std::printf("%s: %.1f ms (%.2fx)\n", what, ms, ms / reference);
        for (const auto& [what, ms] : steps)
            std::printf("%s: worst %.1f ms (%.2fx), median %.1f ms (%.2fx)\n", what, ms.first,
                        ms.first / reference, ms.second, ms.second / reference);
    }
};

// Waits until no event has come for a while, so that a step starts from a settled window.
void settle() { QTest::qWait(400); }

void walkTasks(QWidget& window, Stalls& stalls) {
    TaskAgendaView* agenda = nullptr;
    stalls.single.push_back(
        {"open the tasks tab (5,000 tasks)",
         stallOf(
             "tasks tab", [&] { click(window, QStringLiteral("tasks-dropdown")); },
             [&] {
                 agenda = window.findChild<TaskAgendaView*>();
                 return agenda && agenda->isVisible() && agenda->model()->rowCount() > 0;
             })});
    settle();
    // Every view of the tab once, so that each is built, then the hour grid.
    for (int view = 1; view <= 4; ++view) {
        chooseTasksView(window, view);
        settle();
    }
    DayView* day = nullptr;
    stalls.single.push_back(
        {"choose the hour grid", stallOf(
                                     "hour grid", [&] { chooseTasksView(window, 5); },
                                     [&] {
                                         day = window.findChild<DayView*>();
                                         return day && day->isVisible();
                                     })});
    settle();
    // Three days at a time in a window narrower than the week's layout.
    window.resize(1100, 900);
    settle();
    QDate before;
    stalls.steps.push_back({"step the hour grid a day on (6 days)",
                            stallsOf(
                                "day step", 6,
                                [&](int) {
                                    before = day->centerDate();
                                    click(window, QStringLiteral("day_view_next"));
                                },
                                [&](int) { return day->centerDate() == before.addDays(1); })});
    window.resize(1200, 900);
    // Back to the agenda: a task marked done and not done again.
    chooseTasksView(window, 0);
    settle();
    const QString key = QStringLiteral("agenda_task_") + bench::benchUuid(5, 182);
    auto taskDone = [&] {
        const int row = agenda->model()->rowOf(key);
        return row >= 0 && agenda->model()->entries()[row].task &&
               agenda->model()->entries()[row].task->isCompleted();
    };
    if (agenda->model()->rowOf(key) < 0) fail("no agenda row of the toggled task");
    stalls.steps.push_back(
        {"mark a task of the agenda done, every view built (6 times)",
         stallsOf(
             "toggle", 6,
             [&](int) {
                 const QModelIndex index = agenda->model()->index(agenda->model()->rowOf(key));
                 QTest::mouseClick(
                     agenda->list()->viewport(), Qt::LeftButton, {},
                     AgendaRowGeometry::of(agenda->list()->visualRect(index)).toggle.center());
             },
             [&](int i) { return taskDone() == (i % 2 == 0); })});
}

// The people tab's first opening (its people and their events read), until its list shows
// everybody: the worst stall, the time in all, and the UI thread's CPU time meanwhile.
struct PeopleOpening {
    double stall = 0;
    double wall = 0;
    double uiThreadCpu = 0;
};

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

PeopleOpening openPeopleFirst(QWidget& window) {
    PeopleOpening opening;
    QElapsedTimer wall;
    double cpu = 0;
    opening.stall = bench::stallOf(
        "people tab, first opening",
        [&] {
            wall.start();
            cpu = threadCpuMs();
            bench::click(window, QStringLiteral("shell-tab-1"));
        },
        [&] {
            QLabel* count = bench::shown<QLabel>(window, QStringLiteral("people-count"));
            if (!count || count->text().isEmpty()) return false;
            if (opening.wall == 0) {
                opening.wall = double(wall.nsecsElapsed()) / 1e6;
                opening.uiThreadCpu = threadCpuMs() - cpu;
            }
            return true;
        });
    bench::stallOf(
        "journal", [&] { bench::click(window, QStringLiteral("knowledge-base-dropdown")); },
        [&] { return bench::tabShown(window, QStringLiteral("journal_repository_view")); });
    return opening;
}

void walkPeople(QWidget& window, Stalls& stalls) {
    click(window, QStringLiteral("shell-tab-1"));
    QLineEdit* search = nullptr;
    if (!processEventsUntil(
            [&] { return (search = shown<QLineEdit>(window, QStringLiteral("people-search"))); }))
        fail("no people search");
    settle();
    search->setFocus();
    const QString typed = QStringLiteral("smith 4");
    QLabel* count = shown<QLabel>(window, QStringLiteral("people-count"));
    stalls.steps.push_back({"a keystroke in the people search (\"smith 4\")",
                            stallsOf(
                                "people search", int(typed.size()),
                                [&](int i) { QTest::keyClick(search, typed[i].toLatin1()); },
                                [&, wait = std::function<bool()>()](int) mutable {
                                    if (!wait) wait = bench::after(200);
                                    if (!wait()) return false;
                                    wait = nullptr;
                                    return true;
                                })});
    if (!count || count->text().isEmpty()) fail("no people count");
    search->clear();
    settle();
    // A person opened from the list, by a click on the row.
    auto* list = shown<QListView>(window, QStringLiteral("people-list"));
    if (!list) fail("no people list");
    auto open = [&](int person) {
        const QString id = bench::benchUuid(7, person);
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            if (index.data(PeopleListModel::PersonIdRole).toString() != id) continue;
            list->scrollTo(index);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualRect(index).center());
            return;
        }
        fail("no row of the person");
    };
    auto showsName = [&](int person) {
        auto* name = shown<QLabel>(window, QStringLiteral("person-detail-name"));
        return name && name->text() == bench::largePersonName(person);
    };
    std::vector<double> opened;
    for (int i = 0; i < 3; ++i) {
        open(1);
        if (!processEventsUntil([&] { return showsName(1); }))
            fail("the other person never showed");
        settle();
        opened.push_back(stallOf(
            "person", [&] { open(0); }, [&] { return showsName(0); }));
    }
    stalls.steps.push_back(
        {"open the person with 1,500 events (3 times)",
         {*std::max_element(opened.begin(), opened.end()), bench::median(opened)}});
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability.info=false"));
    theme::apply(application);
    if (argc == 3 && std::strcmp(argv[1], "--save") == 0) {
        const QString root = QString::fromLocal8Bit(argv[2]);
        bench::saveLocalProfile(
            root, [](SyncV5Database& database) { bench::fillLargeProfile(database); },
            root + QStringLiteral("/vellumby/preferences.json"));
        return 0;
    }
    QTemporaryDir dir;
    bench::saveLocalProfile(dir.path(),
                            [](SyncV5Database& database) { bench::fillLargeProfile(database); });
    auto window = bench::openProfileWindow(dir.path());
    if (qEnvironmentVariableIsSet("VELLUMBY_BENCH_TASKS_ONLY")) {
        Stalls stalls;
        walkTasks(*window, stalls);
        stalls.print(1);
        return 0;
    }
    const PeopleOpening opening = openPeopleFirst(*window);
    const bench::TabSwitches switches = bench::peopleTabSwitches(*window);
    const double people = switches.median;
    Stalls stalls;
    walkTasks(*window, stalls);
    walkPeople(*window, stalls);
    std::printf("people tab switch (reference, median): %.1f ms\n", people);
    std::printf(
        "people tab, first opening until its list shows everybody: stall %.1f ms (%.2fx), "
        "%.1f ms in all, of which the UI thread worked %.1f ms\n",
        opening.stall, opening.stall / people, opening.wall, opening.uiThreadCpu);
    stalls.print(people);
    std::fflush(stdout);
    test::runTask(window->shutdown());
    window.reset();
    return 0;
}
