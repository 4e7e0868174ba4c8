// The tasks tab of a large local profile in the app's own window (offscreen platform): 100,000
// journal notes (10,000 days of ten) and 3,000 tasks, one to eight a day over the coming year.
// Each user action is timed by the longest stall of the UI thread (a 10 ms timer's worst
// lateness) from the action until its outcome is on screen:
//   - opening the tasks tab, until the agenda shows its rows;
//   - marking a task of the agenda done or not done, until the agenda shows it so (the median
//     of six);
//   - choosing the month view in the tab's section menu, until it shows;
//   - adding a note in the journal while the tasks tab stays open behind it, until the feed shows
//     it (the median of five), also against the same before the tasks tab was ever opened: a
//     note that is not a task leaves the tasks' list as it is, so the two should be alike;
//   - typing "number 12" into the tasks search, a key at a time (the median key).
// The reference, in the same run, is the stall of a plain tab switch to the people tab of the
// same window, until that tab is shown (the median of five). The stalls are printed with their
// ratios to it; the tasks' stalls grow with the number of tasks, the reference's does not.
#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "journal_fill.h"
#include "main.h"
#include "stall_probe.h"
#include "support/fake_credential_store.h"
#include "support/menu_clicks.h"
#include "support/online_fixture.h"
#include "support/run_task.h"
#include "ui/app/shell_tab_button.h"
#include "ui/app/theme.h"
#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/journal/journal_feed.h"
#include "widgets/journal/note_widget.h"
#include "widgets/tasks/month_view.h"
#include "widgets/tasks/task_agenda_view.h"
#include "widgets/tasks/task_entry_model.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;

namespace {

constexpr int kDays = 10000;
constexpr int kNotesPerDay = 10;
constexpr int kTasks = 3000;

void fillTasks(SyncV5Database& database) {
    test::runTask(database.connection().transaction([](SqliteConnection& c) {
        const QDate today = QDate::currentDate();
        const qint64 at = QDateTime::currentMSecsSinceEpoch();
        // Kept in the journal's first day.
        const QString documentId = bench::benchUuid(2, 0);
        for (int n = 0; n < kTasks; ++n) {
            const QDate day = today.addDays(1 + n % 365);
            const QTime time(8 + n % 10, (n * 7) % 60);
            const qint64 scheduled = QDateTime(day, time, Qt::UTC).toMSecsSinceEpoch();
            c.execute(
                QStringLiteral(
                    "INSERT INTO notes (id, document_id, raw_content, kind, task_status, "
                    "scheduled_at, scheduled_local_date, scheduled_local_time, utc_offset, "
                    "has_explicit_time, position, created_at, updated_at, deleted_at, "
                    "server_version, local_revision) VALUES (?, ?, ?, 'task', 'active', ?, ?, ?, "
                    "'+00:00', 1, ?, ?, ?, NULL, 1, 1)"),
                {bench::benchUuid(5, n), documentId, QStringLiteral("Task number %1").arg(n),
                 scheduled, calendarDateText(day), time.toString(QStringLiteral("HH:mm")),
                 (kNotesPerDay + n + 1) * 1024, at, at});
        }
    }));
}

template <typename T = QWidget>
T* shown(QWidget& window, const QString& name) {
    for (T* widget : window.findChildren<T*>(name))
        if (widget->isVisible()) return widget;
    return nullptr;
}

void click(QWidget& window, const QString& name) {
    QWidget* button = nullptr;
    if (!processEventsUntil([&] { return (button = shown(window, name)) != nullptr; })) {
        std::fprintf(stderr, "no shown %s\n", qPrintable(name));
        std::exit(1);
    }
    QTest::mouseClick(button, Qt::LeftButton);
}

// The worst stall from `act` until `done` holds.
template <typename Act, typename Done>
double stallOf(const char* what, Act act, Done done) {
    StallProbe probe;
    QTest::qWait(50);
    act();
    if (!processEventsUntil(done, 120000)) {
        std::fprintf(stderr, "%s: never done\n", what);
        std::exit(1);
    }
    QTest::qWait(50);
    return probe.worstMs();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability.info=false"));
    theme::apply(application);
    QTemporaryDir dir;
    bench::saveLocalProfile(dir.path(), [](SyncV5Database& database) {
        bench::fillJournal(database, kDays, kNotesPerDay);
        fillTasks(database);
    });
    BootstrapOptions options;
    options.preferencesFile = dir.filePath(QStringLiteral("preferences.json"));
    options.databasePaths = SyncV5DatabasePaths(dir.path());
    options.documentsDirectory = dir.filePath(QStringLiteral("documents"));
    options.credentials = std::make_shared<test::FakeCredentialStore>();
    options.analytics = std::make_shared<test::RecordingAnalytics>();
    auto window = std::make_unique<AppWindow>(options);
    window->resize(1200, 900);
    window->show();
    processEventsUntil([&] { return shown(*window, QStringLiteral("knowledge-base-dropdown")); });
    QTest::qWait(2000);

    // To the people tab and back to the journal, five times; the median stall.
    auto tabShown = [&](const QString& prefix) {
        for (QWidget* widget : window->findChildren<QWidget*>())
            if (widget->objectName().startsWith(prefix) && widget->isVisible()) return true;
        return false;
    };
    std::vector<double> switches;
    for (int i = 0; i < 5; ++i) {
        switches.push_back(stallOf(
            "people tab", [&] { click(*window, QStringLiteral("shell-tab-1")); },
            [&] { return tabShown(QStringLiteral("people-")); }));
        stallOf(
            "journal", [&] { click(*window, QStringLiteral("knowledge-base-dropdown")); },
            [&] { return tabShown(QStringLiteral("journal_repository_view")); });
    }
    const double people = median(switches);
    // Notes added in the journal, five; the median stall until the feed shows each.
    int added = 0;
    auto addNotes = [&] {
        click(*window, QStringLiteral("knowledge-base-dropdown"));
        QPlainTextEdit* composer = nullptr;
        if (!processEventsUntil([&] {
                auto* box = shown(*window, QStringLiteral("quick_note_composer"));
                composer = box ? box->findChild<QPlainTextEdit*>() : nullptr;
                return composer != nullptr;
            })) {
            std::fputs("no note composer\n", stderr);
            std::exit(1);
        }
        auto noteShown = [&](const QString& text) {
            for (auto* block : window->findChildren<JournalDayBlock*>()) {
                if (!block->isVisible()) continue;
                for (const auto& shownNote : block->day().notes)
                    if (shownNote.rawContent == text && block->noteView(shownNote.id)) return true;
            }
            return false;
        };
        std::vector<double> stalls;
        for (int i = 0; i < 5; ++i) {
            const QString text = QStringLiteral("Bought milk %1").arg(added++);
            stalls.push_back(stallOf(
                "journal note",
                [&] {
                    composer->setFocus();
                    composer->setPlainText(text);
                    QTest::keyClick(composer, Qt::Key_Return, Qt::ControlModifier);
                },
                [&] { return noteShown(text); }));
        }
        return median(stalls);
    };
    // Before the tasks tab has ever been opened: the same notes, nothing of the tasks listening.
    const double noteAlone = addNotes();
    TaskAgendaView* agenda = nullptr;
    const double openTasks = stallOf(
        "tasks tab", [&] { click(*window, QStringLiteral("tasks-dropdown")); },
        [&] {
            agenda = window->findChild<TaskAgendaView*>();
            return agenda && agenda->isVisible() && agenda->model()->rowCount() > kTasks;
        });
    // Done and not done again, six times; the median stall.
    const QString key = QStringLiteral("agenda_task_") + bench::benchUuid(5, 0);
    auto taskDone = [&] {
        const int row = agenda->model()->rowOf(key);
        return row >= 0 && agenda->model()->entries()[row].task &&
               agenda->model()->entries()[row].task->isCompleted();
    };
    std::vector<double> toggles;
    for (int i = 0; i < 6; ++i) {
        const bool done = i % 2 == 0;
        toggles.push_back(stallOf(
            "toggle",
            [&] {
                const QModelIndex index = agenda->model()->index(agenda->model()->rowOf(key));
                QTest::mouseClick(
                    agenda->list()->viewport(), Qt::LeftButton, {},
                    AgendaRowGeometry::of(agenda->list()->visualRect(index)).toggle.center());
            },
            [&] { return taskDone() == done; }));
    }
    const double toggle = median(toggles);
    // The month view, chosen in the tab's section menu.
    auto* chooser = shown<ShellTabButton>(*window, QStringLiteral("tasks-dropdown"));
    QTest::mouseClick(chooser, Qt::LeftButton, {}, chooser->arrowRect().center());
    QMenu* sections = test::shownMenu(QStringLiteral("tasks-section-menu"));
    if (!sections) {
        std::fputs("no section menu\n", stderr);
        return 1;
    }
    const double month = stallOf(
        "month view",
        [&] { test::clickMenuEntry(sections, test::menuEntry(sections, QStringLiteral("1"))); },
        [&] {
            auto* view = window->findChild<MonthView*>();
            return view && view->isVisible();
        });
    // Notes added in the journal with the tasks tab open behind it.
    const double note = addNotes();
    click(*window, QStringLiteral("tasks-dropdown"));
    // The tasks search is offered in the app bar of a narrow window.
    window->resize(420, 900);
    click(*window, QStringLiteral("shell-search-tasks"));
    auto* search = [&] {
        QLineEdit* field = nullptr;
        processEventsUntil([&] {
            return (field = shown<QLineEdit>(*window, QStringLiteral("tasks_search_input")));
        });
        return field;
    }();
    std::vector<double> keys;
    const QString typed = QStringLiteral("number 12");
    for (int i = 0; i < typed.size(); ++i) {
        keys.push_back(stallOf(
            "search typing", [&] { QTest::keyClick(search, typed[i].toLatin1()); },
            [&] { return search->text().size() == i + 1; }));
    }
    const double typing = median(keys);
    std::printf("people tab switch (reference, median): %.1f ms\n", people);
    std::printf("open tasks tab: %.1f ms (%.2fx)\n", openTasks, openTasks / people);
    std::printf("month view: %.1f ms (%.2fx)\n", month, month / people);
    std::printf("a keystroke in the tasks search (median): %.1f ms (%.2fx)\n", typing,
                typing / people);
    std::printf("add a journal note, the tasks tab never opened (median): %.1f ms (%.2fx)\n",
                noteAlone, noteAlone / people);
    std::printf(
        "add a journal note, the tasks tab open (median): %.1f ms (%.2fx; %.2fx the "
        "note without the tasks tab)\n",
        note, note / people, note / noteAlone);
    std::printf("mark a task done (median): %.1f ms (%.2fx)\n", toggle, toggle / people);
    std::fflush(stdout);
    test::runTask(window->shutdown());
    window.reset();
    return 0;
}
