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
// The same profile holds 3,000 pages (one of 3,000 lines) and 3,000 people (one with 1,500
// events), each with its full-text row, for the everyday actions walked after the tasks tab:
// the journal feed scrolled a screen at a time, the pages list opened, the large page opened,
// typed in with the journal open (a key, and a key until its autosave ends) and renamed, the
// notes search typed in a key at a time, the people tab opened the first time (until its list
// shows the people), the person with the long history opened and entries added to it from the
// detail's composer; each step's worst and median stall.
// The reference, in the same run, is the stall of a plain tab switch to the people tab of the
// same window, until that tab is shown (the median of five). The stalls are printed with their
// ratios to it; the tasks' stalls grow with the number of tasks, the reference's does not.
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "data/repositories/plaintext_fts_rows.h"
#include "domain/documents/page_content.h"
#include "journal_fill.h"
#include "main.h"
#include "profile_window.h"
#include "support/fake_credential_store.h"
#include "support/menu_clicks.h"
#include "support/online_fixture.h"
#include "support/run_task.h"
#include "sync/contracts/sync_v5_title_key.h"
#include "ui/app/shell_tab_button.h"
#include "ui/app/theme.h"
#include "ui/pages/private_page_document.h"
#include "ui_stalls.h"
#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/journal/journal_feed.h"
#include "widgets/journal/note_widget.h"
#include "widgets/page_document_editor.h"
#include "widgets/tasks/month_view.h"
#include "widgets/tasks/task_agenda_view.h"
#include "widgets/tasks/task_entry_model.h"

using namespace vellumby;
using vellumby::bench::after;
using vellumby::bench::click;
using vellumby::bench::median;
using vellumby::bench::shown;
using vellumby::bench::stallOf;
using vellumby::bench::stallsOf;
using vellumby::test::processEventsUntil;

namespace {

constexpr int kDays = 10000;
constexpr int kNotesPerDay = 10;
constexpr int kTasks = 3000;
constexpr int kPages = 3000;
constexpr int kPeople = 3000;
// The events of the one person with a long history.
constexpr int kLongHistory = 1500;
// The paragraphs of the one large page.
constexpr int kLargePageLines = 3000;
const QString kLargePageTitle = QStringLiteral("A large page");
const QString kLongHistoryName = QStringLiteral("Aaron Longhistory");

// Pages (one of them large) and people (one of them with a long history), each with its
// full-text row.
void fillPagesAndPeople(SyncV5Database& database) {
    test::runTask(database.connection().transaction([](SqliteConnection& c) {
        const qint64 at = QDateTime::currentMSecsSinceEpoch();
        auto addPage = [&](int n, const QString& title, const QString& text) {
            const QString id = bench::benchUuid(6, n);
            const QString content = PageContent::fromText(text);
            c.execute(QStringLiteral("INSERT INTO documents (id, document_type, journal_date, "
                                     "title, title_key, content, created_at, updated_at, "
                                     "deleted_at, server_version, local_revision) VALUES (?, "
                                     "'page', NULL, ?, ?, ?, ?, ?, NULL, 1, 1)"),
                      {id, title, normalizeSyncV5TitleKey(title), content, at, at});
            PlaintextFtsRows::replace(c, QStringLiteral("document"), id, title,
                                      PageContent::plainText(content));
        };
        for (int n = 0; n < kPages; ++n)
            addPage(n, QStringLiteral("Page %1 about the garden").arg(n),
                    QStringLiteral("Plans for bed %1: beans, peas and a row of onions.").arg(n));
        QStringList lines;
        for (int n = 0; n < kLargePageLines; ++n)
            lines << QStringLiteral(
                         "Line %1 of the large page, with a few words to make it "
                         "about as long as a sentence.")
                         .arg(n);
        addPage(kPages, kLargePageTitle, lines.join(QLatin1Char('\n')));
        for (int n = 0; n < kPeople; ++n) {
            const QString id = bench::benchUuid(7, n);
            const QString name =
                n == 0 ? kLongHistoryName : QStringLiteral("Person number %1").arg(n);
            c.execute(QStringLiteral("INSERT INTO people (id, display_name, created_at, "
                                     "updated_at, deleted_at, server_version, local_revision) "
                                     "VALUES (?, ?, ?, ?, NULL, 1, 1)"),
                      {id, name, at, at});
            PlaintextFtsRows::replace(c, QStringLiteral("person"), id, name, QString());
        }
        const QDate today = QDate::currentDate();
        for (int e = 0; e < kLongHistory; ++e) {
            const QString id = bench::benchUuid(8, e);
            const QString title = QStringLiteral("Lunch number %1").arg(e);
            const QString details = QStringLiteral("We talked about the garden and bed %1.").arg(e);
            c.execute(QStringLiteral("INSERT INTO person_events (id, person_id, occurred_on, "
                                     "title, details, position, created_at, updated_at, "
                                     "deleted_at, server_version) VALUES (?, ?, ?, ?, ?, ?, ?, "
                                     "?, NULL, 1)"),
                      {id, bench::benchUuid(7, 0), calendarDateText(today.addDays(-e)), title,
                       details, e, at, at});
            PlaintextFtsRows::replace(c, QStringLiteral("person_event"), id, title, details);
        }
    }));
}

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

struct EverydayStalls {
    std::pair<double, double> scrollFeed, pageKeys, pageSaves, searchKeys, addEntry;
    double openPages = 0, openLargePage = 0, rename = 0, openPerson = 0;

    void print(double reference, double firstPeople) const {
        auto line = [reference](const char* what, double ms) {
            std::printf("%s: %.1f ms (%.2fx)\n", what, ms, ms / reference);
        };
        auto pair = [reference](const char* what, std::pair<double, double> ms) {
            std::printf("%s: worst %.1f ms (%.2fx), median %.1f ms (%.2fx)\n", what, ms.first,
                        ms.first / reference, ms.second, ms.second / reference);
        };
        line("open the people tab the first time (3,000 people)", firstPeople);
        pair("scroll the journal feed a screen at a time (40 screens)", scrollFeed);
        line("open the pages list (3,000 pages)", openPages);
        line("open a page of 3,000 lines", openLargePage);
        pair("a keystroke in the large page, the journal open (20 keys)", pageKeys);
        pair("a keystroke in the large page until its autosave ends (5 keys)", pageSaves);
        line("rename the large page", rename);
        pair("a keystroke in the notes search (\"garden 12\")", searchKeys);
        line("open a person with 1,500 events", openPerson);
        pair("add an entry to that person's history (5 entries)", addEntry);
    }
};

// The everyday actions beyond the tasks tab, on the same window: the journal feed scrolled, the
// pages list, a large page opened, typed in and renamed, the notes search typed in, a person
// with a long history opened.
EverydayStalls walkEverydayActions(QWidget& window) {
    EverydayStalls result;
    click(window, QStringLiteral("knowledge-base-dropdown"));
    processEventsUntil(
        [&] { return bench::tabShown(window, QStringLiteral("journal_repository_view")); });
    QTest::qWait(500);
    auto* feed = shown<JournalRepositoryView>(window, QStringLiteral("journal_repository_view"));
    QScrollBar* bar = feed->scrollArea()->verticalScrollBar();
    result.scrollFeed = stallsOf(
        "scroll", 40, [&](int) { bar->setValue(bar->value() + bar->pageStep()); },
        [&, wait = std::function<bool()>()](int) mutable {
            if (!wait) wait = after(150);
            if (!wait()) return false;
            wait = nullptr;
            return true;
        });
    bar->setValue(0);
    // The pages, chosen in the tab's section menu.
    auto* chooser = shown<ShellTabButton>(window, QStringLiteral("knowledge-base-dropdown"));
    QTest::mouseClick(chooser, Qt::LeftButton, {}, chooser->arrowRect().center());
    QMenu* sections = test::shownMenu(QStringLiteral("knowledge-section-menu"));
    if (!sections) {
        std::fputs("no knowledge section menu\n", stderr);
        std::exit(1);
    }
    QListWidget* sidebar = nullptr;
    result.openPages = stallOf(
        "pages list",
        [&] { test::clickMenuEntry(sections, test::menuEntry(sections, QStringLiteral("1"))); },
        [&] {
            sidebar = shown<QListWidget>(window, QStringLiteral("pages-sidebar"));
            return sidebar && sidebar->count() == kPages + 1;
        });
    const QString largeId = bench::benchUuid(6, kPages);
    auto largeItem = [&]() -> QListWidgetItem* {
        for (int i = 0; i < sidebar->count(); ++i)
            if (sidebar->item(i)->data(Qt::UserRole + 1).toString() == largeId)
                return sidebar->item(i);
        return nullptr;
    };
    QListWidgetItem* item = largeItem();
    if (!item) {
        std::fputs("no large page in the list\n", stderr);
        std::exit(1);
    }
    sidebar->scrollToItem(item);
    QTest::qWait(100);
    PrivatePageDocument* page = nullptr;
    result.openLargePage = stallOf(
        "large page",
        [&] {
            QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {},
                              sidebar->visualItemRect(largeItem()).center());
        },
        [&] {
            page = shown<PrivatePageDocument>(window, QStringLiteral("page-document-") + largeId);
            return page != nullptr;
        });
    click(window, QStringLiteral("page-mode-toggle"));
    processEventsUntil([&] { return page->isEditing(); });
    PageTextEdit* edit = page->editor()->textEdit();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
    QTest::qWait(200);
    const int typedBefore = page->text().size();
    result.pageKeys = stallsOf(
        "page typing", 20, [&](int) { QTest::keyClick(edit, Qt::Key_A); },
        [&](int) { return page->text().size() > typedBefore; });
    processEventsUntil([&] { return !page->hasUnsavedText() && !page->isSaving(); });
    result.pageSaves = stallsOf(
        "page autosave", 5, [&](int) { QTest::keyClick(edit, Qt::Key_B); },
        [&](int) {
            return !page->autosavePending() && !page->hasUnsavedText() && !page->isSaving();
        });
    // Renamed in the page's options menu.
    click(window, QStringLiteral("page-options"));
    QMenu* options = test::shownMenu(QStringLiteral("page-options-menu"));
    if (!options) {
        std::fputs("no page options menu\n", stderr);
        std::exit(1);
    }
    test::clickMenuEntry(options, test::menuEntry(options, QStringLiteral("rename")));
    QLineEdit* title = nullptr;
    processEventsUntil(
        [&] { return (title = shown<QLineEdit>(window, QStringLiteral("page-title-input"))); });
    const QString renamed = QStringLiteral("A large page, renamed");
    title->setText(renamed);
    result.rename = stallOf(
        "rename", [&] { click(window, QStringLiteral("page-title-submit")); },
        [&] { return item = largeItem(), item && item->text() == renamed; });
    // The notes search, typed a key at a time.
    click(window, QStringLiteral("knowledge-base-search"));
    QLineEdit* search = nullptr;
    processEventsUntil([&] {
        return (search = shown<QLineEdit>(window, QStringLiteral("repository-notes-search")));
    });
    QTest::qWait(300);
    const QString typed = QStringLiteral("garden 12");
    result.searchKeys = stallsOf(
        "notes search", int(typed.size()),
        [&](int i) { QTest::keyClick(search, typed[i].toLatin1()); },
        [&, wait = std::function<bool()>()](int) mutable {
            if (!wait) wait = after(700);
            if (!wait()) return false;
            wait = nullptr;
            return true;
        });
    click(window, QStringLiteral("close-search-panel"));
    QTest::qWait(300);
    // The person with the long history, first in the people list.
    click(window, QStringLiteral("shell-tab-1"));
    QListView* people = nullptr;
    processEventsUntil([&] {
        people = shown<QListView>(window, QStringLiteral("people-list"));
        return people && people->model()->rowCount() > 0;
    });
    QTest::qWait(300);
    result.openPerson = stallOf(
        "person",
        [&] {
            QTest::mouseClick(people->viewport(), Qt::LeftButton, {},
                              people->visualRect(people->model()->index(0, 0)).center());
        },
        [&] {
            auto* name = shown<QLabel>(window, QStringLiteral("person-detail-name"));
            return name && name->text() == kLongHistoryName;
        });
    // Entries added to the history from the detail's composer, until the timeline shows each.
    QPlainTextEdit* entry = nullptr;
    processEventsUntil([&] {
        return (entry = shown<QPlainTextEdit>(window, QStringLiteral("people_quick_event_field")));
    });
    auto entryShown = [&](const QString& text) {
        for (QLabel* label : window.findChildren<QLabel*>(QStringLiteral("person-event-title")))
            if (label->isVisible() && label->text() == text) return true;
        return false;
    };
    result.addEntry = stallsOf(
        "history entry", 5,
        [&](int i) {
            entry->setPlainText(QStringLiteral("Called about the garden %1").arg(i));
            click(window, QStringLiteral("people_quick_event_submit"));
        },
        [&](int i) { return entryShown(QStringLiteral("Called about the garden %1").arg(i)); });
    return result;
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
        fillPagesAndPeople(database);
    });
    auto window = bench::openProfileWindow(dir.path());

    // To the people tab and back to the journal, five times; the median stall. The first time,
    // until the list shows its people.
    auto listShown = [&] {
        auto* list = shown<QListView>(*window, QStringLiteral("people-list"));
        return list && list->model()->rowCount() > 0;
    };
    const bench::TabSwitches switches =
        bench::peopleTabSwitches(*window, [&](int i) { return i > 0 || listShown(); });
    const double people = switches.median;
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
    window->resize(1200, 900);
    const EverydayStalls everyday = walkEverydayActions(*window);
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
    everyday.print(people, switches.first);
    std::fflush(stdout);
    test::runTask(window->shutdown());
    window.reset();
    return 0;
}
