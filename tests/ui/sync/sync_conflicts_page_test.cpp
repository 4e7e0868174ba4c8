#include "ui/sync/sync_conflicts_page.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimeZone>
#include <QUuid>
#include <QVBoxLayout>

#include "data/repositories/drift_account_settings_repository.h"
#include "domain/sync/unavailable_sync_conflicts_repository.h"
#include "support/clipped_texts.h"
#include "support/conflicting_devices.h"
#include "support/content_graph.h"
#include "support/dialog_reach.h"
#include "support/keyboard.h"
#include "support/painted_texts.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "ui/sync/sync_conflicts_action.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/wrapped_text_view.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const QString kAnn = QStringLiteral("b0000000-0000-4000-8000-000000000001");
const QString kBob = QStringLiteral("b0000000-0000-4000-8000-000000000002");
const QDate kDay(2024, 3, 5);

// Real conflicts of device A (made with device B against the fake account server), shown on
// the conflicts page pushed onto a navigator in a shown window.
class SyncConflictsPageTest : public UiTest {
protected:
    void TearDown() override {
        window_.reset();
        devices_.reset();
    }

    // A window whose navigator's root holds `content` (or nothing).
    void openWindow(QWidget* content = nullptr, int width = 420) {
        QWidget* window = makeWindow(width, 760);
        navigator_ = new Navigator(window);
        root_ = new QWidget();
        auto* rootLayout = new QVBoxLayout(root_);
        if (content) rootLayout->addWidget(content, 0, Qt::AlignTop);
        navigator_->setRoot(root_);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator_);
    }
    SyncConflictsPage* openPage(std::shared_ptr<SyncConflictsRepository> repository) {
        if (!navigator_) openWindow();
        opening_ = openSyncConflictsPage(root_, std::move(repository));
        page_ = qobject_cast<SyncConflictsPage*>(navigator_->currentPage());
        return page_;
    }
    // Waits until the page lists `count` conflicts and `ready` holds for them.
    bool listed(qsizetype count,
                std::function<bool(const QList<SyncConflictRecord>&)> ready = nullptr) {
        return processEventsUntil([&] {
            return page_->state() == SyncConflictsPage::State::listed &&
                   page_->conflicts().size() == count && (!ready || ready(page_->conflicts()));
        });
    }
    QFrame* card(const QString& conflictId) {
        return page_->findChild<QFrame*>(QStringLiteral("sync-conflict-") + conflictId);
    }
    QPushButton* resolveButton(const QString& conflictId) {
        return page_->findChild<QPushButton*>(QStringLiteral("resolve-sync-conflict-") +
                                              conflictId);
    }
    bool pending(const QString& conflictId) {
        return card(conflictId)
            ->findChild<QLabel*>(QStringLiteral("sync-conflict-pending"))
            ->isVisible();
    }
    // The texts of a card's side ("local" or "server") panel.
    QStringList side(const QString& conflictId, const QString& which) {
        for (QFrame* panel :
             card(conflictId)->findChildren<QFrame*>(QStringLiteral("sync-conflict-version"))) {
            if (panel->property("side").toString() != which) continue;
            QStringList texts;
            for (QWidget* shown : panel->findChildren<QWidget*>()) {
                if (auto* label = qobject_cast<QLabel*>(shown)) texts << label->text();
                if (auto* view = qobject_cast<WrappedTextView*>(shown))
                    texts << view->toPlainText();
            }
            return texts;
        }
        return {};
    }
    QStringList cardTexts(const QString& conflictId) {
        QStringList texts;
        for (QWidget* shown : card(conflictId)->findChildren<QWidget*>()) {
            if (!shown->isVisible()) continue;
            if (auto* label = qobject_cast<QLabel*>(shown)) texts << label->text();
            if (auto* view = qobject_cast<WrappedTextView*>(shown)) texts << view->toPlainText();
        }
        return texts;
    }
    // Presses the card's resolve button and gives the dialog it opens.
    SyncConflictResolutionDialog* openDialog(const QString& conflictId) {
        QPushButton* button = resolveButton(conflictId);
        EXPECT_TRUE(processEventsUntil([&] { return button->isVisible(); }));
        // The user scrolls to the card's button first.
        page_->findChild<QScrollArea*>(QStringLiteral("sync-conflicts-list"))
            ->ensureWidgetVisible(button);
        QTest::mouseClick(button, Qt::LeftButton);
        SyncConflictResolutionDialog* dialog = nullptr;
        processEventsUntil([&] {
            dialog = window_->findChild<SyncConflictResolutionDialog*>(
                QStringLiteral("sync-conflict-dialog-") + conflictId);
            return dialog && dialog->isVisible();
        });
        return dialog;
    }
    template <typename T = QWidget>
    T* in(SyncConflictResolutionDialog* dialog, const QString& name) {
        return dialog->findChild<T*>(name);
    }
    // Whether every action and note row of the dialog is enabled (all) or none is.
    bool controlsEnabled(SyncConflictResolutionDialog* dialog, bool all) {
        QList<QWidget*> controls;
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->objectName().startsWith(QStringLiteral("conflict-"))) controls << button;
        }
        for (QCheckBox* row : dialog->findChildren<QCheckBox*>()) controls << row;
        return std::all_of(controls.begin(), controls.end(),
                           [all](QWidget* control) { return control->isEnabled() == all; });
    }
    // Clicks a dialog action and waits until the dialog has gone or shows an error.
    // `lockedWhileStoring_` tells whether the dialog was busy with every control disabled
    // while the decision was being stored.
    void decide(QPointer<SyncConflictResolutionDialog> dialog, const QString& action) {
        QTest::mouseClick(in<QPushButton>(dialog, action), Qt::LeftButton);
        lockedWhileStoring_ = dialog && dialog->isBusy() && controlsEnabled(dialog, false);
        EXPECT_TRUE(processEventsUntil([&] {
            return !dialog || !dialog->isVisible() || (!dialog->isBusy() && dialog->errorMessage());
        }));
    }
    QString snackBar() { return SnackBarHost::of(page_)->currentText(); }
    // Clicks a note row where its box is.
    void toggle(QCheckBox* row) {
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
    }
    const SyncConflictRecord& only() { return page_->conflicts().front(); }

    std::unique_ptr<ConflictingDevices> devices_ = std::make_unique<ConflictingDevices>();
    Navigator* navigator_ = nullptr;
    QWidget* root_ = nullptr;
    SyncConflictsPage* page_ = nullptr;
    QCoro::Task<void> opening_;
    bool lockedWhileStoring_ = false;
};

// Whether the journal-day conflicts list `count` server notes (the pull may bring them after
// the conflict is listed).
std::function<bool(const QList<SyncConflictRecord>&)> serverNotes(qsizetype count) {
    return [count](const QList<SyncConflictRecord>& records) {
        return std::all_of(records.begin(), records.end(), [&](const SyncConflictRecord& record) {
            return record.kind != SyncConflictKind::createCreateJournal ||
                   record.serverNotes.size() == count;
        });
    };
}

}  // namespace

TEST_F(SyncConflictsPageTest, ASpinnerUntilTheFirstListThenTheEmptyText) {
    openPage(devices_->a->conflicts);
    ASSERT_NE(page_, nullptr);
    EXPECT_EQ(page_->state(), SyncConflictsPage::State::loading);
    auto* body = page_->findChild<QStackedWidget*>();
    ASSERT_NE(body->currentWidget()->findChild<Spinner*>(), nullptr);

    ASSERT_TRUE(listed(0));
    auto* empty = page_->findChild<QLabel*>(QStringLiteral("sync-conflicts-empty"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("There are no unresolved sync conflicts."));
    EXPECT_FALSE(page_->findChild<QWidget*>(QStringLiteral("sync-conflicts-list"))->isVisible());
    // The page's back returns to what was under it.
    navigator_->back();
    EXPECT_EQ(navigator_->currentPage(), root_);
}

TEST_F(SyncConflictsPageTest, EachConflictIsACardWithItsKindEntityAndBothSides) {
    devices_->renameOnBoth(kAnn, QStringLiteral("Annie"), QStringLiteral("Bea"));
    devices_->startDayOnBoth(kDay, {QStringLiteral("b1"), QStringLiteral("b2")},
                             {QStringLiteral("a1")});
    devices_->renameDeletedPerson(kBob, QStringLiteral("Bobby"));
    openPage(devices_->a->conflicts);
    ASSERT_TRUE(listed(3, serverNotes(2)));
    auto* list = page_->findChild<QWidget*>(QStringLiteral("sync-conflicts-list"));
    EXPECT_TRUE(list->isVisible());

    // The cards stand in the repository's order.
    const QList<SyncConflictRecord> records = page_->conflicts();
    QVBoxLayout* column =
        qobject_cast<QVBoxLayout*>(card(records[0].conflictId)->parentWidget()->layout());
    ASSERT_NE(column, nullptr);
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(column->itemAt(index)->widget(), card(records[index].conflictId)) << index;
    }

    const struct {
        SyncConflictKind kind;
        QString kindLabel;
        QString entityLabel;
        QStringList local;   // texts the local side holds (after its heading)
        QStringList server;  // the same of the server side
    } cases[] = {
        {SyncConflictKind::editEdit,
         "Changed on two devices",
         "Person",
         {"\"Annie\""},
         {"\"Bea\""}},
        {SyncConflictKind::createCreateJournal,
         "The same journal day was started on two devices",
         "Page or journal day",
         {"\"journal\"", "• a1"},
         {"\"journal\"", "• b1", "• b2"}},
        {SyncConflictKind::editDelete,
         "Changed on one device, deleted on another",
         "Person",
         {"\"Bobby\""},
         {"Delete"}},
    };
    for (const auto& testCase : cases) {
        const auto record = std::find_if(records.begin(), records.end(),
                                         [&](const auto& r) { return r.kind == testCase.kind; });
        ASSERT_NE(record, records.end());
        SCOPED_TRACE(testCase.kindLabel.toStdString());
        const QString id = record->conflictId;
        const QStringList texts = cardTexts(id);
        EXPECT_TRUE(texts.contains(testCase.kindLabel)) << texts.join(" | ").toStdString();
        EXPECT_TRUE(texts.contains(testCase.entityLabel)) << texts.join(" | ").toStdString();
        EXPECT_FALSE(pending(id));
        EXPECT_TRUE(resolveButton(id)->isEnabled());
        EXPECT_EQ(resolveButton(id)->text(), QStringLiteral("Resolve"));
        for (const auto& [which, heading, expected] :
             {std::tuple{QStringLiteral("local"), QStringLiteral("This device · "), testCase.local},
              std::tuple{QStringLiteral("server"), QStringLiteral("Server · "), testCase.server}}) {
            const QStringList shown = side(id, which);
            ASSERT_FALSE(shown.isEmpty());
            EXPECT_TRUE(shown[0].startsWith(heading)) << shown[0].toStdString();
            // The time is the instant in local time, numeric date and 24-hour clock.
            const QDateTime changed =
                which == QLatin1String("local") ? record->localChangedAt : record->serverChangedAt;
            EXPECT_TRUE(shown[0].endsWith(changed.toLocalTime().toString(QStringLiteral("HH:mm"))));
            const QString joined = shown.mid(1).join(QLatin1Char('\n'));
            for (const QString& part : expected)
                EXPECT_TRUE(joined.contains(part))
                    << which.toStdString() << ": " << joined.toStdString();
        }
    }
    // A delete shows no payload; an upsert shows its JSON indented by two spaces.
    const auto deleted = std::find_if(records.begin(), records.end(), [](const auto& r) {
        return r.kind == SyncConflictKind::editDelete;
    });
    EXPECT_EQ(side(deleted->conflictId, QStringLiteral("server")).mid(1),
              QStringList{QStringLiteral("Delete")});
    EXPECT_TRUE(side(deleted->conflictId, QStringLiteral("local"))
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("\n  \"display_name\": \"Bobby\"")));
}

// Keep server and use mine on an edit conflict: the dialog offers no merge, a decision closes
// it with the queued message, the card waits with the pending chip until the sync has
// carried the decision, then leaves the live list.
TEST_F(SyncConflictsPageTest, EachDecisionOnAnEditIsQueuedAndItsCardLeavesAfterTheSync) {
    const struct {
        const char* action;
        const char* resolution;
        QString local;
        QString server;
        bool localWins;
    } cases[] = {
        {"conflict-keep-server", "keep_server", "Annie", "Bea", false},
        {"conflict-use-local", "use_local", "Anna", "Beatrice", true},
    };
    openPage(devices_->a->conflicts);
    ASSERT_TRUE(listed(0));
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.action);
        devices_->renameOnBoth(kAnn, testCase.local, testCase.server);
        ASSERT_TRUE(listed(1));
        const QString id = only().conflictId;
        QPointer<SyncConflictResolutionDialog> dialog = openDialog(id);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(in<QLabel>(dialog, QStringLiteral("conflict-merge-unavailable"))->text(),
                  QStringLiteral("Only two copies of a journal day can be merged note by note. "
                                 "Choose one of the two versions."));
        EXPECT_EQ(in(dialog, QStringLiteral("conflict-manual-merge")), nullptr);
        EXPECT_TRUE(dialog->findChildren<QCheckBox*>().isEmpty());
        QStringList texts;
        for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("Choose what to keep")));
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& text) {
            return text.startsWith(QStringLiteral("Server copy: version %1, changed ")
                                       .arg(only().currentServerVersion));
        })) << texts.join(" | ").toStdString();

        decide(dialog, QString::fromLatin1(testCase.action));
        EXPECT_TRUE(lockedWhileStoring_);
        EXPECT_FALSE(dialog && dialog->isVisible());
        EXPECT_TRUE(processEventsUntil([&] {
            return snackBar() ==
                   QStringLiteral(
                       "Your decision is queued and goes to the server with the next sync.");
        }));
        ASSERT_TRUE(listed(1, [](const auto& records) { return records[0].resolutionPending; }));
        EXPECT_TRUE(pending(id));
        EXPECT_FALSE(resolveButton(id)->isEnabled());
        EXPECT_EQ(devices_->a->count("SELECT count(*) FROM sync_outbox WHERE "
                                     "json_extract(conflict_resolution_json, '$.resolution') = ?",
                                     {QString::fromLatin1(testCase.resolution)}),
                  1);

        devices_->synchronize();
        ASSERT_TRUE(listed(0));
        EXPECT_EQ(card(id), nullptr);
        EXPECT_TRUE(page_->findChild<QLabel*>(QStringLiteral("sync-conflicts-empty"))->isVisible());
        const QString server = devices_->serverPerson(kAnn);
        const QString winner = testCase.localWins ? testCase.local : testCase.server;
        EXPECT_TRUE(server.startsWith(winner + QStringLiteral(" v"))) << server.toStdString();
        EXPECT_EQ(devices_->person(*devices_->a, kAnn), server);
        EXPECT_EQ(devices_->person(*devices_->b, kAnn), server);
        EXPECT_EQ(devices_->outbox(*devices_->a), 0);
        SnackBarHost::of(page_)->dismiss();
    }
}

// The keyboard decides too: Tab goes to a decision's button and Enter (or Return) takes it, as
// a click does.
TEST_F(SyncConflictsPageTest, EnterOnTheDecisionTheKeyboardIsOnTakesIt) {
    const struct {
        const char* action;
        const char* resolution;
        Qt::Key key;
    } cases[] = {
        {"conflict-use-local", "use_local", Qt::Key_Return},
        {"conflict-keep-server", "keep_server", Qt::Key_Enter},
    };
    openPage(devices_->a->conflicts);
    ASSERT_TRUE(listed(0));
    int renames = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.action);
        ++renames;
        devices_->renameOnBoth(kAnn, QStringLiteral("Anna %1").arg(renames),
                               QStringLiteral("Bea %1").arg(renames));
        ASSERT_TRUE(listed(1, [](const auto& records) { return !records[0].resolutionPending; }));
        QPointer<SyncConflictResolutionDialog> dialog = openDialog(only().conflictId);
        ASSERT_TRUE(dialog);
        auto* action = in<QPushButton>(dialog, QString::fromLatin1(testCase.action));
        ASSERT_TRUE(tabTo(action));
        ASSERT_TRUE(pressKey(testCase.key));
        EXPECT_TRUE(processEventsUntil([&] { return !dialog || !dialog->isVisible(); }));
        EXPECT_TRUE(processEventsUntil([&] {
            return snackBar() ==
                   QStringLiteral(
                       "Your decision is queued and goes to the server with the next sync.");
        }));
        EXPECT_EQ(devices_->a->count("SELECT count(*) FROM sync_outbox WHERE "
                                     "json_extract(conflict_resolution_json, '$.resolution') = ?",
                                     {QString::fromLatin1(testCase.resolution)}),
                  1);
        devices_->synchronize();
        ASSERT_TRUE(listed(0));
        SnackBarHost::of(page_)->dismiss();
    }
}

// The keyboard walks the page from its back arrow through each card's decision and back, with
// no stop where nothing shows it; in a decision's dialog every stop is one of its actions.
TEST_F(SyncConflictsPageTest, TabGoesFromTheBackArrowToEachDecisionWithNoHiddenStop) {
    devices_->renameOnBoth(kAnn, QStringLiteral("Annie"), QStringLiteral("Bea"));
    devices_->renameDeletedPerson(kBob, QStringLiteral("Bobby"));
    openPage(devices_->a->conflicts);
    ASSERT_TRUE(listed(2));
    const QList<SyncConflictRecord> records = page_->conflicts();
    auto* back = page_->findChild<QAbstractButton*>(QStringLiteral("app-bar-back"));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(tabTo(back));
    const QList<QWidget*> stops = {resolveButton(records[0].conflictId),
                                   resolveButton(records[1].conflictId)};
    for (QWidget* stop : stops) {
        ASSERT_TRUE(pressKey(Qt::Key_Tab));
        EXPECT_EQ(QApplication::focusWidget(), stop)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "none");
    }
    ASSERT_TRUE(pressKey(Qt::Key_Backtab));
    EXPECT_EQ(QApplication::focusWidget(), stops[0]);
    ASSERT_TRUE(pressKey(Qt::Key_Backtab));
    EXPECT_EQ(QApplication::focusWidget(), back);

    ASSERT_TRUE(tabTo(stops[0]));
    ASSERT_TRUE(pressKey(Qt::Key_Space));
    SyncConflictResolutionDialog* dialog = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        dialog = window_->findChild<SyncConflictResolutionDialog*>(
            QStringLiteral("sync-conflict-dialog-") + records[0].conflictId);
        return dialog && dialog->isVisible();
    }));
    for (int press = 0; press < 4; ++press) {
        ASSERT_TRUE(pressKey(Qt::Key_Tab));
        QWidget* focused = QApplication::focusWidget();
        EXPECT_TRUE(qobject_cast<QPushButton*>(focused) && dialog->isAncestorOf(focused))
            << press << " " << (focused ? focused->metaObject()->className() : "none");
    }
    QTest::keyClick(dialog, Qt::Key_Escape);
}

// A person renamed on A while B deleted it: "use mine" brings the person back with A's name on
// both devices and the server; "keep server" deletes it on A too.
TEST_F(SyncConflictsPageTest, EachDecisionOnAnEditOfADeletedEntryLeavesItsSideOnBothDevices) {
    const struct {
        const char* action;
        QString person;
        QString local;
        bool localWins;
    } cases[] = {
        {"conflict-use-local", kBob, "Bobby", true},
        {"conflict-keep-server", kAnn, "Annie", false},
    };
    openPage(devices_->a->conflicts);
    ASSERT_TRUE(listed(0));
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.action);
        devices_->renameDeletedPerson(testCase.person, testCase.local);
        ASSERT_TRUE(listed(1));
        EXPECT_EQ(only().kind, SyncConflictKind::editDelete);
        const QString id = only().conflictId;
        QPointer<SyncConflictResolutionDialog> dialog = openDialog(id);
        ASSERT_TRUE(dialog);
        decide(dialog, QString::fromLatin1(testCase.action));
        EXPECT_FALSE(dialog && dialog->isVisible());
        devices_->synchronize();
        devices_->synchronize();
        ASSERT_TRUE(listed(0));
        const QString server = devices_->serverPerson(testCase.person);
        if (testCase.localWins)
            EXPECT_TRUE(server.startsWith(testCase.local + QStringLiteral(" v")))
                << server.toStdString();
        else
            EXPECT_EQ(server, QStringLiteral("(none)"));
        EXPECT_EQ(devices_->person(*devices_->a, testCase.person), server);
        EXPECT_EQ(devices_->person(*devices_->b, testCase.person), server);
        EXPECT_EQ(devices_->outbox(*devices_->a), 0);
        EXPECT_EQ(devices_->outbox(*devices_->b), 0);
        SnackBarHost::of(page_)->dismiss();
    }
}

// A task changed on both devices: its card names what it is, and "use mine" keeps this
// device's text on both devices and the server.
TEST_F(SyncConflictsPageTest, ATaskChangedOnBothDevicesIsNamedAndItsDecisionReachesBoth) {
    const QString pageId = QStringLiteral("e0000000-0000-4000-8000-000000000001");
    const QString taskId = QStringLiteral("f0000000-0000-4000-8000-000000000001");
    runTask(devices_->a->pages->savePage(pageRecord(pageId, QStringLiteral("Errands"), {})));
    RepositoryTaskRecord task = taskRecord(taskId, QStringLiteral("Buy milk"), 1024);
    task.documentId = pageId;
    runTask(devices_->a->tasks->saveTask(task));
    devices_->synchronize();
    RepositoryTaskRecord theirs = task;
    theirs.rawContent = QStringLiteral("Buy bread");
    runTask(devices_->b->tasks->saveTask(theirs));
    devices_->b->synchronize();
    RepositoryTaskRecord mine = task;
    mine.rawContent = QStringLiteral("Buy oat milk");
    runTask(devices_->a->tasks->saveTask(mine));
    devices_->a->synchronize();

    openPage(devices_->a->conflicts);
    ASSERT_TRUE(listed(1));
    const QString id = only().conflictId;
    EXPECT_EQ(only().entityType, QStringLiteral("note"));
    EXPECT_TRUE(cardTexts(id).contains(QStringLiteral("Task")))
        << cardTexts(id).join(" | ").toStdString();
    QPointer<SyncConflictResolutionDialog> dialog = openDialog(id);
    ASSERT_TRUE(dialog);
    decide(dialog, QStringLiteral("conflict-use-local"));
    devices_->synchronize();
    devices_->synchronize();
    ASSERT_TRUE(listed(0));
    const auto text = [&](CoordinatedDevice& device) {
        const SqlRows rows = device.rows(
            "SELECT raw_content FROM notes WHERE id = ? AND deleted_at IS NULL", {taskId});
        return rows.size() == 1 ? rows[0].text("raw_content") : QStringLiteral("(none)");
    };
    EXPECT_EQ(text(*devices_->a), QStringLiteral("Buy oat milk"));
    EXPECT_EQ(text(*devices_->b), QStringLiteral("Buy oat milk"));
    const auto server =
        devices_->server.entity(kAccountUuid.toStdString(), "note", taskId.toStdString());
    ASSERT_TRUE(server && !server->deleted);
    EXPECT_EQ(server->payload.at("raw_content").get<std::string>(), "Buy oat milk");
}

// A task changed on both devices waits for the user's decision on this device when another
// device replaces the account's data. From the synchronization that learns of the replacement
// on, the conflict goes with the replaced data: the page no longer offers a decision that could
// not be taken (writes wait for the reset), and a decision open then closes. The task stays as
// the replaced data hold it, and the device goes on synchronizing. The page used to list the
// conflict until the reset, and deciding it said that the operation failed.
TEST_F(SyncConflictsPageTest, ATaskConflictGoesWithTheReplacedDataAndOffersNoDecision) {
    const struct {
        const char* name;
        bool dialogOpen;
    } cases[] = {
        {"page open", false},
        {"decision open", true},
    };
    CoordinatedDevice& a = *devices_->a;
    CoordinatedDevice& b = *devices_->b;
    openPage(a.conflicts);
    ASSERT_TRUE(listed(0));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString taskId =
            QStringLiteral("f0000000-0000-4000-8000-0000000003%1").arg(n, 2, 10, QLatin1Char('0'));
        const RepositoryTaskRecord task = taskRecord(taskId, QStringLiteral("Buy milk"), 1024 * n);
        runTask(a.tasks->saveTask(task));
        devices_->synchronize();
        RepositoryTaskRecord theirs = task;
        theirs.rawContent = QStringLiteral("Buy bread");
        runTask(b.tasks->saveTask(theirs));
        b.synchronize();
        RepositoryTaskRecord mine = task;
        mine.rawContent = QStringLiteral("Buy oat milk");
        runTask(a.tasks->saveTask(mine));
        a.synchronize();
        ASSERT_TRUE(listed(1));
        QPointer<SyncConflictResolutionDialog> dialog;
        if (c.dialogOpen) {
            dialog = openDialog(only().conflictId);
            ASSERT_TRUE(dialog);
        }

        devices_->server.bumpGeneration(kAccountUuid.toStdString());
        a.synchronize();
        ASSERT_EQ(a.coordinator->status().errorCode(), QStringLiteral("stale_generation"));
        EXPECT_TRUE(listed(0));
        EXPECT_TRUE(page_->findChild<QLabel*>(QStringLiteral("sync-conflicts-empty"))->isVisible());
        EXPECT_TRUE(processEventsUntil([&] { return !dialog || !dialog->isVisible(); }));

        for (int round = 0; round < 2; ++round) a.synchronize();
        EXPECT_EQ(a.coordinator->status().phase(), SyncPhase::idle)
            << a.coordinator->status().errorCode().value_or(QString()).toStdString();
        EXPECT_TRUE(listed(0));
        for (int round = 0; round < 2; ++round) b.synchronize();
        for (CoordinatedDevice* device : {&a, &b}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            const SqlRows rows = device->rows(
                "SELECT raw_content FROM notes WHERE id = ? AND deleted_at IS NULL", {taskId});
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].text("raw_content"), QStringLiteral("Buy bread"));
        }
        // Writes go again, and reach the other device.
        const QString later =
            QStringLiteral("f0000000-0000-4000-8000-0000000004%1").arg(n, 2, 10, QLatin1Char('0'));
        runTask(a.tasks->saveTask(taskRecord(later, QStringLiteral("Later"), 4096 * n)));
        devices_->synchronize();
        EXPECT_EQ(
            b.count("SELECT count(*) FROM notes WHERE id = ? AND deleted_at IS NULL", {later}), 1);
        EXPECT_EQ(devices_->outbox(a), 0);
        EXPECT_EQ(devices_->outbox(b), 0);
    }
}

// The user moves to another UTC offset while a timed task is active (the offset and the task's
// new time go as one change), and the server refuses that change over the task, which the other
// device changed first (its text, or its time, moved by an offset of its own); the conflict is
// listed. Then another device replaces the account's data. The task goes as the replaced data
// hold it, with nothing left to decide about it; the new offset reaches the server and both
// devices (where the other device's offset meets it, once the user keeps it on this page), and
// the device goes on synchronizing. It used to stop for good: the task's conflict could not be
// decided while the replaced data waited, and the only way out, the full reset, dropped the new
// offset.
TEST_F(SyncConflictsPageTest, ANewOffsetRefusedOverATaskReachesBothDevicesAfterAReplacement) {
    const struct {
        const char* name;
        const char* theirOffset;  // none: B edits the task's text
        bool taskSent;            // else it goes with the new offset, the first to the server
        bool keptFirst;           // the user keeps this device's task before the replacement
    } cases[] = {
        {"task edited on the other device", nullptr, true, false},
        {"task edited on the other device, this device's kept first", nullptr, true, true},
        {"offset changed on the other device too", "+05:00", true, false},
        {"offset changed on the other device, task new here", "+06:00", false, false},
    };
    CoordinatedDevice& a = *devices_->a;
    CoordinatedDevice& b = *devices_->b;
    DriftAccountSettingsRepository onA(a.store);
    DriftAccountSettingsRepository onB(b.store);
    const auto settings = [](const QString& offset) {
        return AccountSettingsRecord{
            .utcOffset = offset,
            .reminderTimes = {QStringLiteral("08:30"), QStringLiteral("20:00")}};
    };
    const auto task = [](CoordinatedDevice& device,
                         const QString& id) -> std::optional<RepositoryTaskRecord> {
        for (const auto& record : runTask(device.tasks->getTasks()))
            if (record.id == id) return record;
        return std::nullopt;
    };
    const QString mine = QStringLiteral("+03:00");
    openPage(a.conflicts);
    ASSERT_TRUE(listed(0));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        runTask(onA.saveSettings(settings(QStringLiteral("+01:00"))));
        const QString taskId =
            QStringLiteral("f0000000-0000-4000-8000-0000000001%1").arg(n, 2, 10, QLatin1Char('0'));
        RepositoryTaskRecord dentist = taskRecord(taskId, QStringLiteral("Dentist"), 1024 * n);
        dentist.scheduledAt = QDateTime(QDate(2024, 3, 6), QTime(9, 0), QTimeZone::utc());
        dentist.scheduledLocalDate = QDate(2024, 3, 6);
        dentist.scheduledLocalTime = QStringLiteral("10:00");
        dentist.utcOffset = QStringLiteral("+01:00");
        runTask(a.tasks->saveTask(dentist));
        if (c.taskSent) devices_->synchronize();
        QString theirText = dentist.rawContent;
        if (c.theirOffset) {
            runTask(onB.saveSettings(settings(QString::fromLatin1(c.theirOffset))));
        } else {
            const auto shownOnB = task(b, taskId);
            ASSERT_TRUE(shownOnB);
            RepositoryTaskRecord edited = *shownOnB;
            theirText = edited.rawContent = QStringLiteral("Dentist, bring the card");
            runTask(b.tasks->updateTask(*shownOnB, edited));
        }
        b.synchronize();
        runTask(onA.saveSettings(settings(mine)));
        a.synchronize();
        ASSERT_TRUE(listed(1));
        EXPECT_EQ(only().entityType,
                  c.taskSent ? QStringLiteral("note") : QStringLiteral("account_setting"));
        if (c.keptFirst) {
            // The decision waits to be sent when the replacement comes: it goes with the old
            // data, as any change not sent then.
            QPointer<SyncConflictResolutionDialog> dialog = openDialog(only().conflictId);
            ASSERT_TRUE(dialog);
            decide(dialog, QStringLiteral("conflict-use-local"));
            ASSERT_TRUE(
                listed(1, [](const auto& records) { return records[0].resolutionPending; }));
        }

        devices_->server.bumpGeneration(kAccountUuid.toStdString());
        for (int round = 0; round < 3; ++round) a.synchronize();
        if (c.theirOffset) {
            // The offsets meet: the user keeps this device's.
            ASSERT_TRUE(listed(1, [](const QList<SyncConflictRecord>& records) {
                return records[0].entityType == QLatin1String("account_setting");
            })) << a.coordinator->status().errorCode().value_or(QString()).toStdString();
            QPointer<SyncConflictResolutionDialog> dialog = openDialog(only().conflictId);
            ASSERT_TRUE(dialog);
            decide(dialog, QStringLiteral("conflict-use-local"));
            EXPECT_FALSE(dialog && dialog->isVisible());
            for (int round = 0; round < 3; ++round) a.synchronize();
        }
        EXPECT_TRUE(listed(0));
        EXPECT_EQ(a.coordinator->status().phase(), SyncPhase::idle)
            << a.coordinator->status().errorCode().value_or(QString()).toStdString();
        EXPECT_EQ(devices_->outbox(a), 0);
        for (int round = 0; round < 2; ++round) b.synchronize();
        const auto onServer = devices_->server.entity(kAccountUuid.toStdString(), "account_setting",
                                                      kAccountUuid.toStdString());
        ASSERT_TRUE(onServer);
        EXPECT_EQ(onServer->payload.value("utc_offset", std::string()), mine.toStdString());
        EXPECT_EQ(runTask(firstOf(onA.watchSettings())).utcOffset, mine);
        EXPECT_EQ(runTask(firstOf(onB.watchSettings())).utcOffset, mine);
        // The task stays as the replaced data hold it, with the other device's text.
        for (auto* device : {&a, &b}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            const auto kept = task(*device, taskId);
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->rawContent, theirText);
        }
        // Writes go again, and reach the other device.
        const QString later =
            QStringLiteral("f0000000-0000-4000-8000-0000000002%1").arg(n, 2, 10, QLatin1Char('0'));
        runTask(a.tasks->saveTask(taskRecord(later, QStringLiteral("Later"), 4096 * n)));
        devices_->synchronize();
        EXPECT_TRUE(task(b, later));
        EXPECT_EQ(devices_->outbox(a), 0);
        EXPECT_EQ(devices_->outbox(b), 0);
        // The next case's offsets move no task of this one.
        runTask(a.tasks->deleteTask(taskId));
        devices_->synchronize();
    }
}

// A journal day started on both devices: every server note starts ticked and no local note;
// each decision leaves the day it names on both devices.
TEST_F(SyncConflictsPageTest, EachDecisionOnAJournalDayLeavesItsDay) {
    const struct {
        const char* name;
        QStringList untick;  // server notes
        QStringList tick;    // local notes
        const char* action;
        QStringList day;
    } cases[] = {
        {"merge unchanged", {}, {}, "conflict-manual-merge", {"b1@0", "b2@1"}},
        {"merge chosen", {"b1"}, {"a1"}, "conflict-manual-merge", {"b2@0", "a1@1"}},
        {"use mine", {"b1"}, {}, "conflict-use-local", {"a1@0"}},
        {"keep server", {}, {"a1"}, "conflict-keep-server", {"b1@1024", "b2@2048"}},
    };
    openPage(devices_->a->conflicts);
    ASSERT_TRUE(listed(0));
    QDate day = kDay;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        day = day.addDays(1);
        devices_->startDayOnBoth(day, {QStringLiteral("b1"), QStringLiteral("b2")},
                                 {QStringLiteral("a1")});
        ASSERT_TRUE(listed(1, serverNotes(2)));
        const SyncConflictRecord record = only();
        ASSERT_EQ(record.kind, SyncConflictKind::createCreateJournal);
        QPointer<SyncConflictResolutionDialog> dialog = openDialog(record.conflictId);
        ASSERT_TRUE(dialog);
        ASSERT_NE(in(dialog, QStringLiteral("conflict-manual-merge")), nullptr);
        EXPECT_EQ(in(dialog, QStringLiteral("conflict-merge-unavailable")), nullptr);
        QHash<QString, QCheckBox*> rows;  // by note text
        for (const auto& [notes, prefix, ticked] :
             {std::tuple{record.serverNotes, QStringLiteral("server-note-"), true},
              std::tuple{record.localNotes, QStringLiteral("local-note-"), false}}) {
            for (const SyncConflictJournalNote& note : notes) {
                auto* row = in<QCheckBox>(dialog, prefix + note.entityId);
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(row->isChecked(), ticked) << row->text().toStdString();
                rows.insert(row->text(), row);
            }
        }
        EXPECT_EQ(rows.size(), 3);
        for (const QString& text : testCase.untick) toggle(rows.value(text));
        for (const QString& text : testCase.tick) toggle(rows.value(text));
        EXPECT_EQ(dialog->selectedServerNoteIds().size(), 2 - testCase.untick.size());
        EXPECT_EQ(dialog->selectedLocalNoteIds().size(), testCase.tick.size());

        decide(dialog, QString::fromLatin1(testCase.action));
        EXPECT_TRUE(lockedWhileStoring_);
        EXPECT_FALSE(dialog && dialog->isVisible());
        ASSERT_TRUE(listed(1, [](const auto& records) { return records[0].resolutionPending; }));
        devices_->synchronize();
        ASSERT_TRUE(listed(0));
        EXPECT_EQ(devices_->day(*devices_->a, day), testCase.day);
        EXPECT_EQ(devices_->day(*devices_->b, day), testCase.day);
        EXPECT_EQ(devices_->outbox(*devices_->a), 0);
    }
}

// Three devices start the same journal day. The third device's user merges both days first;
// then this device's user, on this page, merges the day they were shown (their own note ticked),
// and the server refuses that decision: the day moved on. The day is offered again as a whole,
// with the third device's note now among the server's and this device's note still on offer,
// and merging it again keeps every note on all three devices. The refused decision used to come
// back as a conflict about the day's document alone: the note written here was no longer
// offered, and whatever the user decided then dropped it.
TEST_F(SyncConflictsPageTest, AJournalDayDecidedFirstOnAThirdDeviceIsOfferedAgainWhole) {
    CoordinatedDevice& a = *devices_->a;
    CoordinatedDevice& b = *devices_->b;
    CoordinatedDevice c(devices_->server, QStringLiteral("d0000000-0000-4000-8000-000000000c03"));
    c.initialize();
    c.synchronize();
    const auto append = [](CoordinatedDevice& device, const char* text) {
        runTask(device.journal->appendNote(QString::fromLatin1(text),
                                           QDateTime(kDay, QTime(9, 0), QTimeZone::utc()), kDay,
                                           QUuid::createUuid().toString(QUuid::WithoutBraces),
                                           QUuid::createUuid().toString(QUuid::WithoutBraces)));
    };
    append(b, "b1");
    append(a, "a1");
    append(c, "c1");
    b.synchronize();
    a.synchronize();
    c.synchronize();
    // On the third device the user keeps both days' notes.
    const auto onC = runTask(firstOf(c.conflicts->watchUnresolved()));
    ASSERT_EQ(onC.size(), 1);
    QSet<QString> theirs;
    for (const SyncConflictJournalNote& note : onC.front().localNotes) theirs.insert(note.entityId);
    QSet<QString> server;
    for (const SyncConflictJournalNote& note : onC.front().serverNotes)
        server.insert(note.entityId);
    runTask(c.conflicts->resolve(onC.front().conflictId,
                                 SyncConflictResolution::mergePlaintextNotes, theirs, server));
    c.synchronize();
    ASSERT_EQ(devices_->outbox(c), 0);

    openPage(a.conflicts);
    // Each merge here keeps every note offered, this device's too.
    const auto mergeAll = [&](qsizetype serverCount) {
        ASSERT_TRUE(listed(1, serverNotes(serverCount)));
        const SyncConflictRecord record = only();
        ASSERT_EQ(record.kind, SyncConflictKind::createCreateJournal);
        ASSERT_EQ(record.localNotes.size(), 1);
        QPointer<SyncConflictResolutionDialog> dialog = openDialog(record.conflictId);
        ASSERT_TRUE(dialog);
        auto* mine =
            in<QCheckBox>(dialog, QStringLiteral("local-note-") + record.localNotes[0].entityId);
        ASSERT_NE(mine, nullptr);
        EXPECT_EQ(mine->text(), QStringLiteral("a1"));
        toggle(mine);
        decide(dialog, QStringLiteral("conflict-manual-merge"));
        EXPECT_FALSE(dialog && dialog->isVisible());
    };
    mergeAll(1);
    a.synchronize();
    // Refused: offered again with the day as the server now holds it.
    mergeAll(2);
    for (int round = 0; round < 2; ++round) {
        a.synchronize();
        b.synchronize();
        c.synchronize();
    }
    EXPECT_TRUE(listed(0));
    for (CoordinatedDevice* device : {&a, &b, &c}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        QStringList texts;
        for (const QString& note : devices_->day(*device, kDay))
            texts << note.section(QLatin1Char('@'), 0, 0);
        texts.sort();
        EXPECT_EQ(texts, (QStringList{"a1", "b1", "c1"}));
        EXPECT_EQ(devices_->outbox(*device), 0);
    }
}

// A decision that cannot be stored keeps the dialog open with the message, and its controls
// usable again; nothing is queued.
TEST_F(SyncConflictsPageTest, AFailedDecisionKeepsTheDialogOpenWithItsMessage) {
    devices_->startDayOnBoth(kDay, {QStringLiteral("b1")}, {QStringLiteral("a1")});
    openPage(devices_->a->conflicts);
    ASSERT_TRUE(listed(1, serverNotes(1)));
    const QString id = only().conflictId;
    QPointer<SyncConflictResolutionDialog> dialog = openDialog(id);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChildren<QCheckBox*>().size(), 2);
    const auto error = [&] {
        return in<QLabel>(dialog, QStringLiteral("conflict-resolution-error"));
    };
    EXPECT_FALSE(error()->isVisible());
    const qint64 outbox = devices_->outbox(*devices_->a);

    // Writes paused (as during a bootstrap): the generic failure.
    runTask(devices_->a->database->repositoryWriteGate().pauseAndDrain());
    decide(dialog, QStringLiteral("conflict-manual-merge"));
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(error()->text(), QStringLiteral("The operation failed."));
    EXPECT_TRUE(error()->isVisible());
    EXPECT_TRUE(controlsEnabled(dialog, true));
    // The keyboard is on the decision again, for another try with Space or Enter.
    EXPECT_EQ(QApplication::focusWidget(),
              in<QPushButton>(dialog, QStringLiteral("conflict-manual-merge")))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                        : QStringLiteral("none"))
               .toStdString();
    EXPECT_EQ(devices_->outbox(*devices_->a), outbox);
    devices_->a->database->repositoryWriteGate().resume();

    // Another decision claimed the conflict meanwhile: the version-conflict message.
    runTask(devices_->a->conflicts->resolve(id, SyncConflictResolution::keepServer, {}, {}));
    ASSERT_TRUE(listed(1, [](const auto& records) { return records[0].resolutionPending; }));
    EXPECT_TRUE(pending(id));
    EXPECT_FALSE(resolveButton(id)->isEnabled());
    decide(dialog, QStringLiteral("conflict-use-local"));
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(error()->text(), QStringLiteral("This item was changed on another device. Review the "
                                              "conflict to choose the version to keep."));
    EXPECT_TRUE(controlsEnabled(dialog, true));
    EXPECT_EQ(devices_->outbox(*devices_->a), outbox + 1);

    // Cancel closes it without a decision and without the queued message.
    QTest::mouseClick(in<QPushButton>(dialog, QStringLiteral("conflict-cancel")), Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return !dialog || !dialog->isVisible(); }));
    settle();
    EXPECT_TRUE(snackBar().isEmpty());
}

// A merge keeps the server notes it names. A note that reaches the server's day while the
// dialog is open (here from B, by A's next pull) is offered ticked, so an unchanged merge
// keeps it instead of deleting a note the user never saw; notes already shown keep their
// choice.
TEST_F(SyncConflictsPageTest, ANoteThatReachesTheServerDayWhileTheDialogIsOpenIsOffered) {
    devices_->startDayOnBoth(kDay, {QStringLiteral("b1"), QStringLiteral("b2")},
                             {QStringLiteral("a1")});
    openPage(devices_->a->conflicts);
    ASSERT_TRUE(listed(1, serverNotes(2)));
    const SyncConflictRecord before = only();
    QPointer<SyncConflictResolutionDialog> dialog = openDialog(before.conflictId);
    ASSERT_TRUE(dialog);
    const QString b1 = before.serverNotes[0].entityId;
    const QString a1 = before.localNotes[0].entityId;
    toggle(in<QCheckBox>(dialog, QStringLiteral("server-note-") + b1));
    toggle(in<QCheckBox>(dialog, QStringLiteral("local-note-") + a1));

    runTask(devices_->b->journal->appendNote(QStringLiteral("b3"),
                                             QDateTime(kDay, QTime(10, 0), QTimeZone::utc()), kDay,
                                             QUuid::createUuid().toString(QUuid::WithoutBraces),
                                             QUuid::createUuid().toString(QUuid::WithoutBraces)));
    devices_->b->synchronize();
    devices_->a->synchronize();
    ASSERT_TRUE(listed(1, serverNotes(3)));
    const QString b3 = only().serverNotes[2].entityId;
    ASSERT_TRUE(processEventsUntil(
        [&] { return in<QCheckBox>(dialog, QStringLiteral("server-note-") + b3) != nullptr; }));
    EXPECT_TRUE(in<QCheckBox>(dialog, QStringLiteral("server-note-") + b3)->isChecked());
    EXPECT_FALSE(in<QCheckBox>(dialog, QStringLiteral("server-note-") + b1)->isChecked());
    EXPECT_TRUE(in<QCheckBox>(dialog, QStringLiteral("local-note-") + a1)->isChecked());

    decide(dialog, QStringLiteral("conflict-manual-merge"));
    EXPECT_FALSE(dialog && dialog->isVisible());
    devices_->synchronize();
    ASSERT_TRUE(listed(0));
    EXPECT_EQ(devices_->day(*devices_->a, kDay), (QStringList{"b2@0", "b3@1", "a1@2"}));
    EXPECT_EQ(devices_->day(*devices_->b, kDay), devices_->day(*devices_->a, kDay));
}

// The list fails for a local profile and for a stored conflict that does not decode; the
// page says so, and shows the list again once it can be read.
TEST_F(SyncConflictsPageTest, AListThatFailsShowsTheLoadErrorUntilItCanBeReadAgain) {
    openPage(std::make_shared<UnavailableSyncConflictsRepository>(
        RepositoryScope::localProfile(kAccountUuid)));
    ASSERT_TRUE(
        processEventsUntil([&] { return page_->state() == SyncConflictsPage::State::failed; }));
    auto* error = page_->findChild<QLabel*>(QStringLiteral("sync-conflicts-load-error"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("The sync conflicts could not be loaded."));
    navigator_->back();

    devices_->renameOnBoth(kAnn, QStringLiteral("Annie"), QStringLiteral("Bea"));
    openPage(devices_->a->conflicts);
    ASSERT_TRUE(listed(1));
    const QString id = only().conflictId;
    const auto setLocalSide = [&](const QString& json) {
        onWorker(*devices_->a->database, [json](SqliteConnection& c) {
            c.execute(QStringLiteral("UPDATE sync_conflicts SET local_change_json = ?"), {json});
        });
    };
    const QString stored =
        devices_->a->rows("SELECT local_change_json FROM sync_conflicts")[0].text(
            "local_change_json");
    setLocalSide(QStringLiteral(R"({"operation":"rename","payload":null})"));
    ASSERT_TRUE(
        processEventsUntil([&] { return page_->state() == SyncConflictsPage::State::failed; }));
    error = page_->findChild<QLabel*>(QStringLiteral("sync-conflicts-load-error"));
    EXPECT_TRUE(error->isVisible());
    setLocalSide(stored);
    ASSERT_TRUE(listed(1));
    EXPECT_TRUE(card(id)->isVisible());
}

// The app-bar action: the number of conflicts on a badge with a warning icon, or the plain
// icon without badge; pressing it opens the page.
TEST_F(SyncConflictsPageTest, TheActionCountsTheConflictsAndOpensThePage) {
    auto* action = new SyncConflictsAction(devices_->a->conflicts);
    openWindow(action);
    auto* badge = action->findChild<QLabel*>(QStringLiteral("sync-conflicts-badge"));
    const auto shows = [&](int count) {
        return processEventsUntil([&] { return action->count() == count; });
    };
    const auto expectLook = [&](int count) {
        EXPECT_EQ(badge->isVisible(), count > 0);
        if (count > 0) {
            EXPECT_EQ(badge->text(), QString::number(count));
        }
        EXPECT_EQ(action->toolTip(), count > 0 ? QStringLiteral("Sync conflicts: %1").arg(count)
                                               : QStringLiteral("Sync conflicts"));
        EXPECT_EQ(action->property("iconName").toString(),
                  count > 0 ? QStringLiteral("warning") : QStringLiteral("folder"));
    };
    EXPECT_EQ(action->objectName(), QStringLiteral("open-sync-conflicts"));
    ASSERT_TRUE(shows(0));
    settle();
    expectLook(0);

    devices_->renameOnBoth(kAnn, QStringLiteral("Annie"), QStringLiteral("Bea"));
    ASSERT_TRUE(shows(1));
    expectLook(1);
    devices_->renameOnBoth(kBob, QStringLiteral("Bobby"), QStringLiteral("Rob"));
    ASSERT_TRUE(shows(2));
    expectLook(2);

    QTest::mouseClick(action, Qt::LeftButton);
    page_ = qobject_cast<SyncConflictsPage*>(navigator_->currentPage());
    ASSERT_NE(page_, nullptr);
    ASSERT_TRUE(listed(2));
    const QList<SyncConflictRecord> records = page_->conflicts();
    for (const SyncConflictRecord& record : records) {
        runTask(devices_->a->conflicts->resolve(record.conflictId,
                                                SyncConflictResolution::keepServer, {}, {}));
    }
    navigator_->back();
    EXPECT_EQ(navigator_->currentPage(), root_);
    // Queued decisions are still unresolved conflicts until the sync has carried them.
    settle(200);
    expectLook(2);
    devices_->synchronize();
    ASSERT_TRUE(shows(0));
    expectLook(0);

    // A list that cannot be read counts as none.
    devices_->renameOnBoth(kAnn, QStringLiteral("Ann again"), QStringLiteral("Bea again"));
    ASSERT_TRUE(shows(1));
    action->setRepository(std::make_shared<UnavailableSyncConflictsRepository>(
        RepositoryScope::localProfile(kAccountUuid)));
    settle(100);
    expectLook(0);
}

// A writes a note on a day that B started first and edits it offline. The dialog offers the
// note as A holds it now (it used to offer the text of the refused write), and a merge that
// keeps it keeps that note, under its own id and with its edit, on both devices and the server
// (it used to copy the first text under a new id, and A's edit, refused for a note the server
// did not know, took the note away).
TEST_F(SyncConflictsPageTest, AMergeKeepsANoteEditedOfflineAsThisDeviceHoldsIt) {
    const auto newId = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    const QDateTime at(kDay, QTime(9, 0), QTimeZone::utc());
    runTask(devices_->b->journal->appendNote(QStringLiteral("b1"), at, kDay, newId(), newId()));
    devices_->b->synchronize();
    JournalNoteRecord a1 =
        runTask(devices_->a->journal->appendNote(QStringLiteral("a1"), at, kDay, newId(), newId()));
    a1.rawContent = QStringLiteral("a1 edited offline");
    runTask(devices_->a->journal->saveNote(kDay, a1));
    devices_->a->synchronize();

    openPage(devices_->a->conflicts);
    ASSERT_TRUE(listed(1, serverNotes(1)));
    // A's journal shows the edited note in the server's day until the decision.
    const QStringList before = devices_->day(*devices_->a, kDay);
    EXPECT_EQ(before.filter(QStringLiteral("a1 edited offline@")).size(), 1)
        << before.join(" | ").toStdString();
    const QString id = only().conflictId;
    EXPECT_TRUE(side(id, QStringLiteral("local")).contains(QStringLiteral("• a1 edited offline")))
        << side(id, QStringLiteral("local")).join(" | ").toStdString();
    QPointer<SyncConflictResolutionDialog> dialog = openDialog(id);
    ASSERT_TRUE(dialog);
    auto* row = in<QCheckBox>(dialog, QStringLiteral("local-note-") + a1.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), QStringLiteral("a1 edited offline"));
    EXPECT_FALSE(row->isChecked());
    toggle(row);
    EXPECT_TRUE(row->isChecked());
    decide(dialog, QStringLiteral("conflict-manual-merge"));
    EXPECT_FALSE(dialog && dialog->isVisible());
    devices_->synchronize();
    devices_->synchronize();
    ASSERT_TRUE(listed(0));

    // The server's note first, then A's (which keeps the place A's edit gave it).
    const QStringList after = devices_->day(*devices_->a, kDay);
    ASSERT_EQ(after.size(), 2) << after.join(" | ").toStdString();
    EXPECT_EQ(after[0], QStringLiteral("b1@0"));
    EXPECT_TRUE(after[1].startsWith(QStringLiteral("a1 edited offline@")));
    EXPECT_EQ(devices_->day(*devices_->b, kDay), after);
    const auto onServer =
        devices_->server.entity(kAccountUuid.toStdString(), "note", a1.id.toStdString());
    ASSERT_TRUE(onServer && !onServer->deleted);
    EXPECT_EQ(onServer->payload.at("raw_content"), "a1 edited offline");
    for (CoordinatedDevice* device : {devices_->a.get(), devices_->b.get()}) {
        EXPECT_EQ(devices_->outbox(*device), 0);
        EXPECT_EQ(entityDifferences(syncedEntities(*device->database), "device",
                                    syncedEntities(devices_->server, kAccountUuid.toStdString()),
                                    "server"),
                  QStringList());
    }
}

// B started the day first. A writes two notes offline (the second in a write of its own, which
// goes into the server's day once A's day is refused), then, with the conflict listed, one that
// reaches the server before the decision and one still waiting. The decision offers only what
// the day held when it was refused; whatever it is, every note A wrote that it did not offer
// survives on both devices and the server ("use mine" deleted those that had reached the
// server, as notes of the server's day).
TEST_F(SyncConflictsPageTest, NotesWrittenHereOutsideTheDecisionOutliveIt) {
    const struct {
        const char* action;
        QStringList day;  // the day's notes on both devices, as a set
    } cases[] = {
        {"conflict-use-local", {"a1", "a2", "a3", "a4"}},
        {"conflict-keep-server", {"b1", "a2", "a3", "a4"}},
        {"conflict-manual-merge", {"b1", "a2", "a3", "a4"}},
    };
    const auto newId = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    const auto texts = [](QStringList notes) {
        for (QString& note : notes) note = note.section(QLatin1Char('@'), 0, 0);
        notes.sort();
        return notes;
    };
    openPage(devices_->a->conflicts);
    ASSERT_TRUE(listed(0));
    QDate day = kDay;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.action);
        day = day.addDays(1);
        const QDateTime at(day, QTime(9, 0), QTimeZone::utc());
        const auto append = [&](CoordinatedDevice& device, const char* text) {
            runTask(
                device.journal->appendNote(QString::fromLatin1(text), at, day, newId(), newId()));
        };
        append(*devices_->b, "b1");
        devices_->b->synchronize();
        append(*devices_->a, "a1");
        append(*devices_->a, "a2");
        devices_->a->synchronize();
        ASSERT_TRUE(listed(1, [](const auto& records) {
            return std::any_of(records[0].serverNotes.begin(), records[0].serverNotes.end(),
                               [](const SyncConflictJournalNote& note) {
                                   return note.payload.at("raw_content") == "b1";
                               });
        }));
        append(*devices_->a, "a3");
        devices_->a->synchronize();
        append(*devices_->a, "a4");

        QStringList offered;
        for (const auto& note : only().serverNotes)
            offered << QString::fromStdString(note.payload.at("raw_content").get<std::string>());
        for (const auto& note : only().localNotes)
            offered << QString::fromStdString(note.payload.at("raw_content").get<std::string>());
        EXPECT_EQ(offered, (QStringList{"b1", "a1"}));
        QPointer<SyncConflictResolutionDialog> dialog = openDialog(only().conflictId);
        ASSERT_TRUE(dialog);
        decide(dialog, QString::fromLatin1(testCase.action));
        EXPECT_FALSE(dialog && dialog->isVisible());
        devices_->synchronize();
        devices_->synchronize();
        ASSERT_TRUE(listed(0));

        EXPECT_EQ(texts(devices_->day(*devices_->a, day)), texts(testCase.day));
        EXPECT_EQ(texts(devices_->day(*devices_->b, day)), texts(testCase.day));
        for (CoordinatedDevice* device : {devices_->a.get(), devices_->b.get()}) {
            EXPECT_EQ(devices_->outbox(*device), 0);
            EXPECT_EQ(entityDifferences(
                          syncedEntities(*device->database), "device",
                          syncedEntities(devices_->server, kAccountUuid.toStdString()), "server"),
                      QStringList());
        }
    }
}

// The page and each decision in both languages, at a phone's, a tablet's and a desktop's width
// down to a 320 pixel window, and at a large font: every text shows whole (a note's row cut
// with an ellipsis that the row holds whole too: at 320 pixels a cut note once needed one
// pixel more than its row), the window keeps its width, and Esc closes a decision with the
// keyboard back on the card's button.
TEST_F(SyncConflictsPageTest, ThePageAndItsDecisionsFitTheWindowInBothLanguagesAndFonts) {
    // A name of one long word, longer than the card's line on a narrow window.
    devices_->renameOnBoth(kAnn, QStringLiteral("Ann Lee"),
                           QStringLiteral("Annabellemorganfairweatherstonecroftinghamshire"));
    devices_->startDayOnBoth(kDay,
                             {QStringLiteral("Met Sam & Ann for coffee"),
                              QStringLiteral("Call the plumber about the leak in the kitchen "
                                             "ceiling before the weekend comes")},
                             {QStringLiteral("Finished the first draft of the report")});
    devices_->renameDeletedPerson(kBob, QStringLiteral("Bob Stone"));
    for (const ScreenLook& c : screenLooksDownTo320()) {
        const ScopedScreenLook look(c);
        window_.reset();
        navigator_ = nullptr;
        openWindow(nullptr, c.width);
        openPage(devices_->a->conflicts);
        ASSERT_TRUE(listed(3, serverNotes(2)));
        settle(100);
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(
            settledClippedTexts(
                page_->findChild<QScrollArea*>(QStringLiteral("sync-conflicts-list"))->widget()),
            QStringList());
        // Each side's copy is read whole: a value longer than the panel's line goes on over
        // more lines instead of being cut at the panel's edge.
        for (QFrame* panel :
             page_->findChildren<QFrame*>(QStringLiteral("sync-conflict-version"))) {
            for (QLabel* label : panel->findChildren<QLabel*>()) {
                const QStringList words = label->text().split(
                    QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
                for (const QString& word : words)
                    EXPECT_LE(label->fontMetrics().horizontalAdvance(word),
                              label->contentsRect().width())
                        << word.toStdString();
            }
            for (WrappedTextView* view : panel->findChildren<WrappedTextView*>()) {
                EXPECT_LE(view->document()->size().width(), view->viewport()->width() + 1);
                EXPECT_GE(view->height(), view->heightForWidth(view->width()));
            }
        }
        for (const SyncConflictRecord& record : page_->conflicts()) {
            SCOPED_TRACE(int(record.kind));
            SyncConflictResolutionDialog* dialog = openDialog(record.conflictId);
            ASSERT_NE(dialog, nullptr);
            settle(100);
            EXPECT_EQ(window_->width(), c.width);
            // The content scrolls up and down, no wider than its view; the actions stand under it.
            auto* area = dialog->findChild<QScrollArea*>();
            EXPECT_EQ(settledClippedTexts(area->widget()), QStringList());
            EXPECT_LE(area->widget()->width(), area->viewport()->width());
            EXPECT_EQ(
                settledClippedTexts(in(dialog, QStringLiteral("conflict-cancel"))->parentWidget()),
                QStringList());
            // A note's row is one line, the note as written (its tool tip): whole, or its start
            // and an ellipsis within the row.
            for (QCheckBox* row : dialog->findChildren<QCheckBox*>()) {
                EXPECT_LE(row->sizeHint().width(), row->width()) << row->text().toStdString();
                QString shown;
                for (const PaintedText& run : paintedTexts(row)) shown += run.text;
                const QString note = row->toolTip();
                EXPECT_TRUE(shown == note || (shown.endsWith(QChar(0x2026)) &&
                                              note.startsWith(shown.chopped(1).trimmed())))
                    << shown.toStdString() << " of " << note.toStdString();
            }
            QPointer<SyncConflictResolutionDialog> open(dialog);
            QTest::keyClick(dialog, Qt::Key_Escape);
            ASSERT_TRUE(processEventsUntil([&] { return !open || !open->isVisible(); }));
            EXPECT_EQ(QApplication::focusWidget(), resolveButton(record.conflictId));
        }
    }
    translations().setLocale(QStringLiteral("en"));
}

// Each decision's dialog in the narrowest and lowest window at both fonts, a phone's and a wide
// window, in both languages: every text whole, and Tab brings each note and each decision whole
// into view; cancel closes it with the conflict still listed.
TEST_F(SyncConflictsPageTest, EveryDecisionDialogKeepsItsControlsInReachInEveryWindow) {
    devices_->renameOnBoth(kAnn, QStringLiteral("Ann Lee"), QStringLiteral("Ann Morgan"));
    devices_->startDayOnBoth(kDay,
                             {QStringLiteral("Met Sam & Ann for coffee"),
                              QStringLiteral("Call the plumber about the leak in the kitchen")},
                             {QStringLiteral("Finished the first draft of the report")});
    devices_->renameDeletedPerson(kBob, QStringLiteral("Bob Stone"));
    for (const auto& [look, height] : kDialogWindows) {
        const ScopedScreenLook scoped(look);
        SCOPED_TRACE(height);
        window_.reset();
        navigator_ = nullptr;
        openWindow(nullptr, look.width);
        window_->resize(look.width, height);
        openPage(devices_->a->conflicts);
        ASSERT_TRUE(listed(3, serverNotes(2)));
        settle(100);
        for (const SyncConflictRecord& record : page_->conflicts()) {
            SCOPED_TRACE(int(record.kind));
            SyncConflictResolutionDialog* dialog = openDialog(record.conflictId);
            ASSERT_NE(dialog, nullptr);
            settle();
            expectEveryControlInReach(dialog);
            QPointer<SyncConflictResolutionDialog> open(dialog);
            QTest::mouseClick(in(dialog, QStringLiteral("conflict-cancel")), Qt::LeftButton);
            ASSERT_TRUE(processEventsUntil([&] { return !open || !open->isVisible(); }));
            EXPECT_EQ(page_->conflicts().size(), 3);
        }
    }
    translations().setLocale(QStringLiteral("en"));
}
