// The settings cards over the account server's services: usage, linked sign-in methods and
// Telegram linking, the community links, and the first-run time-zone question.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

#include "config/server_config.h"
#include "data/repositories/drift_account_settings_repository.h"
#include "platform/url_launcher.h"
#include "support/clipped_texts.h"
#include "support/dialog_reach.h"
#include "support/online_fixture.h"
#include "support/store_fixture.h"
#include "support/ui_fixture.h"
#include "ui/app/translation_service.h"
#include "ui/settings/account_usage_panel.h"
#include "ui/settings/community_links_card.h"
#include "ui/settings/linked_accounts_card.h"
#include "ui/settings/telegram_link_dialog.h"
#include "ui/settings/timezone_first_run_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The text comes from the locale in force at the time of the call, so an expected text built here
// matches a widget's only if both were made in the same language.
QString cardsTr(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// Searches the whole tree below `parent` and gives null when no object has that name and type. A
// hidden widget is found too, so tests that care about visibility ask for it separately or use
// shown().
template <typename T = QWidget>
T* cardsChild(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QString::fromLatin1(name));
}

// A visible widget of `name` under `parent`, or null.
template <typename T = QWidget>
T* shown(QWidget* parent, const char* name) {
    // Several widgets can share one name, as the provider rows do, so a hidden one must not end
    // the search.
    for (T* each : parent->findChildren<T*>(QString::fromLatin1(name))) {
        // isVisibleTo() asks whether the widget would show if `parent` did. The answer does not
        // depend on whether the window itself is on screen.
        if (each->isVisibleTo(parent)) return each;
    }
    return nullptr;
}

// The account's services over the fake server, in a shown window.
class SettingsCardsTest : public AppServicesTest {
protected:
    void SetUp() override {
        // The base goes first because services_, which shared_ wraps below, belongs to it.
        AppServicesTest::SetUp();
        theme::apply(*qApp);
        // Some checks compare with literal English, such as "Renews on", so the language is fixed
        // before any widget is built.
        translations().setLocale(QStringLiteral("en"));
        window_ = std::make_unique<QWidget>();
        window_->resize(800, 700);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // The cards take a shared_ptr, but services_ stays the owner: the empty deleter makes
        // shared_ and its copies mere references. No copy may be used after the base fixture has
        // torn services_ down.
        shared_ = std::shared_ptr<OnlineAppServices>(services_.get(), [](OnlineAppServices*) {});
    }
    // The linked accounts card at the top of a new window of `width` x `height` once its
    // Telegram button shows; null if it never does.
    LinkedAccountsCard* linkedAccountsIn(int width, int height) {
        // Replacing window_ destroys the previous window together with the cards in it, so
        // pointers from an earlier call are dead after this line.
        window_ = std::make_unique<QWidget>();
        window_->resize(width, height);
        auto* column = new QVBoxLayout(window_.get());
        auto* card = new LinkedAccountsCard(scope_, shared_, quickPolling(), window_.get());
        column->addWidget(card);
        // The stretch takes up the spare height, so the card keeps its own height at the top
        // instead of being pulled to fill the window.
        column->addStretch(1);
        window_->show();
        if (!QTest::qWaitForWindowExposed(window_.get())) return nullptr;
        // The button appears once the providers have loaded without Telegram among them, so a card
        // returned from here is ready to be clicked.
        return processEventsUntil([&] { return shown(card, "link-telegram-account"); }) ? card
                                                                                        : nullptr;
    }
    void TearDown() override {
        // The order matters: the window and its cards go while the services still exist, then
        // shared_ is dropped, and the base is torn down last because shared_ does not keep the
        // services alive.
        window_.reset();
        settle();
        shared_.reset();
        AppServicesTest::TearDown();
    }

    // Link options that poll every 50 ms on a clock at the server's time.
    TelegramLinkOptions quickPolling() const {
        // The short interval lets a test see the outcome of a check soon after it changes the
        // server. The clock object is shared, not copied, by the dialogs made with these options.
        return {.pollInterval = std::chrono::milliseconds(50), .clock = serverClock_};
    }

    // Parent of the panels, cards and dialogs of these tests, so they are freed with it unless a
    // test deletes them sooner.
    std::unique_ptr<QWidget> window_;
    std::shared_ptr<OnlineAppServices> shared_;
    // The value is 2024-05-01 09:00:00 UTC. The clock stands still, so a code does not run out
    // however long a test takes; the expiry test supplies a later clock of its own.
    std::shared_ptr<FixedClock> serverClock_ = std::make_shared<FixedClock>(
        QDateTime::fromMSecsSinceEpoch(1714554000000, QTimeZone::utc()), QTimeZone::utc());
};

// ---- Usage ----

TEST(AccountUsageFormat, BytesReadInMegabytesBelowAGibibyte) {
    // The unit is chosen from the exact byte count, before rounding: 1073741823 is one byte short
    // of 1024 * 1024 * 1024, so it stays in megabytes and rounds to "1024.0 MB", while one byte
    // more reads "1.0 GB". 1572864 is 1.5 * 1048576.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0.0 MB"},          {1572864, "1.5 MB"},    {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"}, {1610612736, "1.5 GB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(AccountUsagePanel::formatBytes(bytes), QString::fromLatin1(text)) << bytes;
    }
}

TEST_F(SettingsCardsTest, StorageWarningsFollowTheShareUsed) {
    // One storage state with the warning text key and the progress bar accent it should give.
    struct Case {
        qint64 used;
        qint64 limit;
        const char* warning;  // none when null
        const char* accent;
    };
    // The shares are 0, 60, 70, 90 and 100 percent. At 70 and 90 the warning must already be
    // there, so both limits are inclusive, and a full plan has a text of its own while it shares
    // the "error" accent with 90 percent.
    const Case cases[] = {
        {0, 0, nullptr, ""},  // a limit of 0 reads 0.0 percent, without a warning
        {600, 1000, nullptr, ""},
        {700, 1000, "settings.sections.storage_warning.near_limit.title", "warning"},
        {900, 1000, "settings.sections.storage_warning.critical.title", "error"},
        {1000, 1000, "settings.sections.storage_status.quota_exceeded", "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.used);
        server_.online().setStorage(kAccount, c.used, c.limit);
        if (c.limit == 0) {
            // The server counts an empty plan as used up; this answer says it is available.
            server_.queueFault(FakeServerRoute::storage,
                               FakeServerFault::jsonStatus(
                                   200, {{"account_id", kAccount},
                                         {"tariff", {{"code", "free"}, {"status", "active"}}},
                                         {"used_bytes", 0},
                                         {"limit_bytes", 0},
                                         {"available_bytes", 0},
                                         {"status", "available"}}));
        }
        // Each case gets a new panel, made after the server's figures are set, because the panel
        // loads them by itself.
        auto* panel = new AccountUsagePanel(scope_, shared_, {}, {}, window_.get());
        panel->show();
        // The tariff label exists only after the storage answer has arrived, so the widgets read
        // below can be looked up without another wait.
        ASSERT_TRUE(
            processEventsUntil([&] { return cardsChild(panel, "storage-tariff") != nullptr; }));
        auto* bar = cardsChild<QProgressBar>(panel, "storage-progress");
        EXPECT_EQ(bar->property("accent").toString(), QString::fromLatin1(c.accent));
        // The limit of 0 is handled apart to avoid dividing by zero. Otherwise one decimal is
        // expected: 700 * 100.0 / 1000 gives "70.0".
        const QString percent = c.limit == 0 ? QStringLiteral("0.0")
                                             : QString::number(c.used * 100.0 / c.limit, 'f', 1);
        EXPECT_TRUE(cardsChild<QLabel>(panel, "storage-limit")->text().contains(percent + "%"));
        EXPECT_EQ(cardsChild<QLabel>(panel, "storage-tariff")->text(), QStringLiteral("FREE"));
        QLabel* warning = cardsChild<QLabel>(panel, "storage-warning");
        if (!c.warning) {
            EXPECT_EQ(warning, nullptr);
            EXPECT_EQ(cardsChild(panel, "storage-manage-attachments"), nullptr);
        } else {
            // This has to be an assertion that ends the test, because the next line dereferences
            // the label.
            ASSERT_NE(warning, nullptr);
            EXPECT_EQ(warning->text(), cardsTr(c.warning));
            EXPECT_NE(cardsChild(panel, "storage-manage-attachments"), nullptr);
            EXPECT_NE(cardsChild(panel, "storage-upgrade-plan"), nullptr);
        }
        // The panel would otherwise stay in the window, next to the one of the next case, until
        // TearDown.
        delete panel;
    }
}

TEST_F(SettingsCardsTest, WarningButtonsRunTheShellsActions) {
    // 95 percent lies in the critical range, where the warning and both of its buttons are shown.
    server_.online().setStorage(kAccount, 950, 1000);
    // The panel's callbacks hold these counters by reference and the panel lives until TearDown,
    // so the clicks must happen inside the test body.
    int manage = 0;
    int upgrade = 0;
    auto* panel = new AccountUsagePanel(
        scope_, shared_, [&] { ++manage; }, [&] { ++upgrade; }, window_.get());
    panel->show();
    ASSERT_TRUE(processEventsUntil([&] { return shown(panel, "storage-upgrade-plan"); }));
    QTest::mouseClick(shown<QPushButton>(panel, "storage-manage-attachments"), Qt::LeftButton);
    QTest::mouseClick(shown<QPushButton>(panel, "storage-upgrade-plan"), Qt::LeftButton);
    EXPECT_EQ(manage, 1);
    EXPECT_EQ(upgrade, 1);
}

TEST_F(SettingsCardsTest, AFailedFigureShowsItsNoticeAndRetryLoadsItAgain) {
    // The assistant's figures are set to succeed while storage fails, which shows that the two
    // cards load independently.
    server_.online().setAiTokens(kAccount, 250, 1000);
    answer(FakeServerRoute::storage, 500, R"({"error":"boom"})");
    auto* panel = new AccountUsagePanel(scope_, shared_, {}, {}, window_.get());
    panel->show();
    ASSERT_TRUE(processEventsUntil([&] { return shown(panel, "storage-retry"); }));
    // The other card is unaffected.
    ASSERT_TRUE(processEventsUntil([&] { return shown(panel, "ai-usage-tokens"); }));
    // The used count stays as it is and the limit is shortened: 250 reads "250" and 1000 reads
    // "1K".
    EXPECT_EQ(shown<QLabel>(panel, "ai-usage-tokens")->text(),
              i18n::tr(QStringLiteral("settings.sections.ai_usage.tokens"),
                       {{"used", "250"}, {"limit", "1K"}}));
    EXPECT_EQ(shown<QProgressBar>(panel, "ai-usage-progress")->value(), 250);
    // The date after these words is left out of the check.
    EXPECT_TRUE(shown<QLabel>(panel, "ai-usage-reset")->text().startsWith("Renews on"));

    QTest::mouseClick(shown<QPushButton>(panel, "storage-retry"), Qt::LeftButton);
    // Looked up straight after the click, before further events run: the card must switch to its
    // loading state within the click itself, not when the answer comes.
    EXPECT_NE(shown<Spinner>(panel, "usage-loading"), nullptr);
    // The retry succeeds because the 500 was given for the first request alone; this one gets the
    // figures the server holds.
    ASSERT_TRUE(processEventsUntil([&] { return shown(panel, "storage-tariff"); }));
    EXPECT_EQ(shown(panel, "storage-retry"), nullptr);
}

TEST_F(SettingsCardsTest, AnExhaustedAssistantQuotaIsSaidInTheErrorColour) {
    // Used equals the limit, the lowest count at which the quota is exhausted.
    server_.online().setAiTokens(kAccount, 1000, 1000);
    auto* panel = new AccountUsagePanel(scope_, shared_, {}, {}, window_.get());
    panel->show();
    ASSERT_TRUE(processEventsUntil([&] { return shown(panel, "ai-usage-exceeded"); }));
    EXPECT_EQ(shown<QProgressBar>(panel, "ai-usage-progress")->property("accent").toString(),
              QStringLiteral("error"));
}

TEST_F(SettingsCardsTest, CardsStandSideBySideFrom720Pixels) {
    auto* panel = new AccountUsagePanel(scope_, shared_, {}, {}, window_.get());
    panel->show();
    // Both cards are there as soon as the panel is built, before any figure has loaded, so the
    // layout can be tested without waiting for the server.
    QWidget* storage = cardsChild(panel, "storage-card");
    QWidget* ai = cardsChild(panel, "ai-usage-card");
    // The widths cross the limit in both directions: 719 is still stacked, 720 is side by side,
    // and going back to 719 must stack the cards again.
    for (const int width : {719, 720, 719}) {
        panel->resize(width, 600);
        // A resize is laid out through events, so the positions are read after these have run.
        settle(20);
        // Cards in one row have the same top edge; stacked cards do not.
        const bool sideBySide = storage->geometry().top() == ai->geometry().top();
        EXPECT_EQ(sideBySide, width >= 720) << width;
    }
}

// ---- Telegram linking ----

TEST_F(SettingsCardsTest, LinkingTelegramEndsInSuccessAndTheCardReloads) {
    auto* card = new LinkedAccountsCard(scope_, shared_, quickPolling(), window_.get());
    card->show();
    ASSERT_TRUE(processEventsUntil([&] { return shown(card, "link-telegram-account"); }));
    QTest::mouseClick(shown<QPushButton>(card, "link-telegram-account"), Qt::LeftButton);

    TelegramLinkDialog* dialog = nullptr;
    // The condition also stores the dialog it finds, so the pointer is set once the wait succeeds.
    // The code label is empty until the server has issued a code, hence the test for text and not
    // just for the dialog.
    ASSERT_TRUE(processEventsUntil([&] {
        dialog = window_->findChild<TelegramLinkDialog*>();
        return dialog && !cardsChild<QLabel>(dialog, "telegram-link-code")->text().isEmpty();
    }));
    // The server makes up the code, so the test reads it from the label and later confirms that
    // same one.
    const QString code = cardsChild<QLabel>(dialog, "telegram-link-code")->text();
    QTest::mouseClick(cardsChild<QPushButton>(dialog, "telegram-link-copy"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
    EXPECT_FALSE(cardsChild(dialog, "telegram-link-retry")->isVisible());

    // Plays the part of the user sending the code in Telegram. The dialog learns of it from its
    // next check, at most about 50 ms later.
    ASSERT_TRUE(server_.online().confirmTelegramCode(code.toStdString(), "tg-501"));
    ASSERT_TRUE(processEventsUntil([&] { return dialog->isLinked(); }));
    EXPECT_TRUE(cardsChild(dialog, "telegram-link-success")->isVisible());
    QTest::mouseClick(cardsChild<QPushButton>(dialog, "telegram-link-close"), Qt::LeftButton);

    // The card reloads: Telegram is listed and the link button is gone.
    ASSERT_TRUE(processEventsUntil([&] {
        // There is one subject label per provider, in an order the test does not rely on, so all
        // are searched for the newly linked one.
        for (QLabel* subject : card->findChildren<QLabel*>("linked-provider-subject")) {
            if (subject->text() == "tg-501") return true;
        }
        return false;
    }));
    EXPECT_EQ(shown(card, "link-telegram-account"), nullptr);
}

TEST_F(SettingsCardsTest, ClosingBeforeTheLinkAnswersFalse) {
    // The dialog opens at once and the returned task completes when it closes. The task is kept in
    // `result` so the test can act on the dialog first and collect the answer afterwards.
    auto result = showTelegramLinkDialog(window_.get(), scope_, shared_, quickPolling());
    TelegramLinkDialog* dialog = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        dialog = window_->findChild<TelegramLinkDialog*>();
        return dialog && !cardsChild<QLabel>(dialog, "telegram-link-code")->text().isEmpty();
    }));
    // A click beside the card does not close it.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    // Events get time to run, so a close that was merely queued by the click would show up in the
    // next check.
    settle();
    ASSERT_TRUE(dialog->isVisible());
    QTest::mouseClick(cardsChild<QPushButton>(dialog, "telegram-link-close"), Qt::LeftButton);
    // The answer tells the caller whether an account was linked; closing while the dialog still
    // waits gives false.
    EXPECT_FALSE(runTask(std::move(result)));
}

TEST_F(SettingsCardsTest, TheLinkDialogIsShownWholeInBothLanguagesAndAtALargeFont) {
    // Language, window width and font size, where 20 is the large font. Russian at 390 and 20
    // combines the narrow window with the large font in the second language.
    const ScreenLook cases[] = {
        {"en", 390, 14}, {"ru", 390, 14}, {"en", 390, 20}, {"ru", 390, 20}, {"ru", 1280, 20}};
    for (const ScreenLook& c : cases) {
        // Holds for this pass of the loop, so the dialog is opened, checked and closed under the
        // same look.
        const ScopedScreenLook look(c);
        window_->resize(c.width, 700);
        auto result = showTelegramLinkDialog(window_.get(), scope_, shared_, quickPolling());
        TelegramLinkDialog* dialog = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            dialog = window_->findChild<TelegramLinkDialog*>();
            return dialog && !cardsChild<QLabel>(dialog, "telegram-link-code")->text().isEmpty();
        }));
        settle(100);
        // Content with too large a minimum width could push the window wider and then show whole.
        // The width must therefore still be the one asked for.
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(settledClippedTexts(dialog->card()), QStringList());
        QTest::mouseClick(cardsChild<QPushButton>(dialog, "telegram-link-close"), Qt::LeftButton);
        // The dialog is closed and its task finished in each pass, so the next findChild() cannot
        // return the dialog of the previous look.
        EXPECT_FALSE(runTask(std::move(result)));
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(SettingsCardsTest, AnExpiredCodeIsToldWithoutAskingTheServer) {
    // The device's clock is past the code's expiry from the start.
    TelegramLinkOptions options = quickPolling();
    // The server issues its code at its own time while the device reads one day later, so the code
    // has already expired when it arrives.
    options.clock = std::make_shared<FixedClock>(serverClock_->now().addDays(1), QTimeZone::utc());
    auto result = showTelegramLinkDialog(window_.get(), scope_, shared_, options);
    TelegramLinkDialog* dialog = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        dialog = window_->findChild<TelegramLinkDialog*>();
        return dialog && !dialog->errorText().isEmpty();
    }));
    EXPECT_EQ(dialog->errorText(), cardsTr("settings.sections.linked_accounts.code_expired"));
    EXPECT_TRUE(cardsChild(dialog, "telegram-link-retry")->isVisible());
    // 200 ms is four polling intervals, long enough for a check to reach the log if polling had
    // started.
    settle(200);
    for (const FakeRequestRecord& request : server_.requestLog()) {
        EXPECT_NE(request.route, FakeServerRoute::telegramLinkCheck);
    }
    // Closes the dialog from code with an empty value in place of a click on its button; the
    // caller still gets false.
    dialog->finish(QVariant());
    EXPECT_FALSE(runTask(std::move(result)));
}

TEST_F(SettingsCardsTest, CheckFailuresAndRefusalsShowTheirTexts) {
    // `keepsPolling` separates a failed request, after which the dialog goes on asking, from a
    // status that ends this code for good. It is also the answer expected when the dialog closes.
    struct Case {
        const char* name;
        FakeServerFault fault;
        bool keepsPolling;
        QString expected;  // empty: the failure's own text, not checked word for word
    };
    const Case cases[] = {
        {"server refusal",
         FakeServerFault::jsonStatus(200, {{"status", "failed"}, {"message", "Blocked"}}), false,
         QStringLiteral("Blocked")},
        {"refusal without text", FakeServerFault::jsonStatus(200, {{"status", "failed"}}), false,
         cardsTr("common.error")},
        {"expired at the server", FakeServerFault::jsonStatus(200, {{"status", "expired"}}), false,
         cardsTr("settings.sections.linked_accounts.code_expired")},
        {"failed request", FakeServerFault::error(500, "internal", "boom"), true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Queued before the dialog opens, so that its first check already meets this answer.
        server_.queueFault(FakeServerRoute::telegramLinkCheck, c.fault);
        auto result = showTelegramLinkDialog(window_.get(), scope_, shared_, quickPolling());
        TelegramLinkDialog* dialog = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            dialog = window_->findChild<TelegramLinkDialog*>();
            return dialog && !dialog->errorText().isEmpty();
        }));
        if (!c.expected.isEmpty()) {
            // A refusal shows the server's message when there is one and the general error text
            // when there is none; an expired status has its own text.
            EXPECT_EQ(dialog->errorText(), c.expected);
        }
        // Retry is offered in all four cases, even where polling goes on by itself.
        EXPECT_TRUE(cardsChild(dialog, "telegram-link-retry")->isVisible());
        if (c.keepsPolling) {
            // Polling goes on: a later confirmation still ends in success.
            const QString code = cardsChild<QLabel>(dialog, "telegram-link-code")->text();
            ASSERT_TRUE(server_.online().confirmTelegramCode(code.toStdString(), "tg-9"));
            EXPECT_TRUE(processEventsUntil([&] { return dialog->isLinked(); }));
        }
        QTest::mouseClick(cardsChild<QPushButton>(dialog, "telegram-link-close"), Qt::LeftButton);
        // The dialog closes by the same button in all cases. The answer is true just for the
        // failed request, because that dialog went on to be linked.
        EXPECT_EQ(runTask(std::move(result)), c.keepsPolling);
        settle();
    }
}

TEST_F(SettingsCardsTest, ACardOfAnAccountWithTelegramOffersNoLinkAndAFailureOnlyRetry) {
    server_.queueFault(
        FakeServerRoute::providers,
        FakeServerFault::jsonStatus(
            200,
            {{"providers", FakeJson::array({{{"provider", "email"}, {"subject", "ann@example.com"}},
                                            {{"provider", "TeleGram"}, {"subject", "tg-1"}}})}}));
    auto* card = new LinkedAccountsCard(scope_, shared_, {}, window_.get());
    card->show();
    ASSERT_TRUE(processEventsUntil([&] { return shown(card, "linked-provider"); }));
    // One row per provider. "TeleGram" is spelled in mixed case on purpose: the card must
    // recognise Telegram whatever the case of the name and so leave out the link button.
    EXPECT_EQ(card->findChildren<QWidget*>("linked-provider").size(), 2);
    EXPECT_EQ(shown(card, "link-telegram-account"), nullptr);

    // Queued after the first load, so it is the refresh that fails.
    server_.queueFault(FakeServerRoute::providers, FakeServerFault::error(500, "internal", "x"));
    QTest::mouseClick(cardsChild<QWidget>(card, "refresh-linked-accounts"), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return shown(card, "linked-accounts-retry"); }));
    // A failed refresh replaces the rows already shown; the old list does not stay beside the
    // retry button.
    EXPECT_EQ(shown(card, "linked-provider"), nullptr);
    QTest::mouseClick(shown<QPushButton>(card, "linked-accounts-retry"), Qt::LeftButton);
    // The retry gets the server's own list. It has no Telegram account, as the one above was part
    // of a queued answer, so linking is offered again.
    EXPECT_TRUE(processEventsUntil([&] { return shown(card, "link-telegram-account"); }));
}

// Linking Telegram from the settings card shows every text and button whole in each of its
// steps, down to a 320 pixel window at the large font and the narrowest window (400 px at fonts
// half as large again leave 267 px).
TEST_F(SettingsCardsTest, EveryStepOfLinkingTelegramShowsWholeAtEveryLook) {
    std::vector<ScreenLook> looks = screenLooksDownTo320();
    looks.push_back({"en", 267, 20});
    looks.push_back({"ru", 267, 20});
    for (const ScreenLook& look : looks) {
        const ScopedScreenLook scoped(look);
        // A new window and card for each look, since the last pass ended with Telegram reported as
        // linked.
        LinkedAccountsCard* card = linkedAccountsIn(look.width, 700);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(settledClippedTexts(window_.get()), QStringList()) << "card";

        // Waiting for the code, then refused with a text of the server's.
        server_.queueFault(FakeServerRoute::telegramLinkCheck,
                           FakeServerFault::jsonStatus(
                               200, {{"status", "failed"},
                                     {"message", "This Telegram account is linked elsewhere"}}));
        // Both answers are in place before the click because the dialog starts checking by itself
        // as soon as it has a code.
        server_.queueFault(FakeServerRoute::telegramLinkCheck,
                           FakeServerFault::jsonStatus(200, {{"status", "pending"}}));
        QTest::mouseClick(shown<QPushButton>(card, "link-telegram-account"), Qt::LeftButton);
        TelegramLinkDialog* dialog = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            dialog = window_->findChild<TelegramLinkDialog*>();
            return dialog && !cardsChild<QLabel>(dialog, "telegram-link-code")->text().isEmpty();
        }));
        EXPECT_EQ(settledClippedTexts(dialog->card()), QStringList()) << "waiting";
        // Whole texts are not enough: the card's own rectangle must also lie within the window,
        // even at 267 pixels.
        EXPECT_TRUE(window_->rect().contains(dialog->card()->geometry()));
        ASSERT_TRUE(processEventsUntil([&] { return !dialog->errorText().isEmpty(); }));
        EXPECT_EQ(settledClippedTexts(dialog->card()), QStringList()) << "refused";

        // A new code, which the server then reports linked.
        server_.queueFault(FakeServerRoute::telegramLinkCheck,
                           FakeServerFault::jsonStatus(200, {{"status", "linked"}}));
        // Retry asks for a new code and starts checking again, so the refused dialog can still end
        // in success without being reopened.
        QTest::mouseClick(cardsChild<QPushButton>(dialog, "telegram-link-retry"), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return dialog->isLinked(); }));
        EXPECT_EQ(settledClippedTexts(dialog->card()), QStringList()) << "linked";
        QTest::mouseClick(cardsChild<QPushButton>(dialog, "telegram-link-close"), Qt::LeftButton);
        // The close is complete when the dialog object is gone, not just hidden, so the window is
        // not taken down in the middle of it.
        ASSERT_TRUE(processEventsUntil([&] { return !window_->findChild<TelegramLinkDialog*>(); }));
        // The window goes while its look is still in force, since `scoped` ends after it at the
        // end of the pass.
        window_.reset();
        settle();
    }
}

// The Telegram dialog in the narrowest and lowest window at both fonts, a phone's and a wide
// window, in both languages: while it waits for the code to be sent, and once linked, every
// text is whole and Tab brings each control whole into view; copy copies the code, and close
// closes it.
TEST_F(SettingsCardsTest, TheTelegramDialogKeepsItsControlsInReachInEveryWindow) {
    // Each entry pairs a look with a window height, because a low window can push controls out of
    // view even where the width is enough.
    for (const auto& [look, height] : kDialogWindows) {
        const ScopedScreenLook scoped(look);
        SCOPED_TRACE(height);
        LinkedAccountsCard* card = linkedAccountsIn(look.width, height);
        ASSERT_NE(card, nullptr);
        QTest::mouseClick(shown<QPushButton>(card, "link-telegram-account"), Qt::LeftButton);
        TelegramLinkDialog* dialog = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            dialog = window_->findChild<TelegramLinkDialog*>();
            return dialog && !cardsChild<QLabel>(dialog, "telegram-link-code")->text().isEmpty();
        }));
        settle();
        {
            SCOPED_TRACE("waiting");
            // Nothing has confirmed the code yet, so the dialog stays in its waiting state during
            // the check although it keeps polling.
            expectEveryControlInReach(dialog);
        }
        const QString code = cardsChild<QLabel>(dialog, "telegram-link-code")->text();
        QTest::mouseClick(cardsChild<QPushButton>(dialog, "telegram-link-copy"), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
        // The server reports the code sent.
        server_.queueFault(FakeServerRoute::telegramLinkCheck,
                           FakeServerFault::jsonStatus(200, {{"status", "linked"}}));
        // No click is needed: the running polling picks the queued answer up. The dialog then has
        // other controls and texts, which is why their reach is checked a second time.
        ASSERT_TRUE(processEventsUntil([&] { return dialog->isLinked(); }));
        settle();
        {
            SCOPED_TRACE("linked");
            EXPECT_TRUE(cardsChild(dialog, "telegram-link-success")->isVisible());
            expectEveryControlInReach(dialog);
        }
        QTest::mouseClick(cardsChild<QPushButton>(dialog, "telegram-link-close"), Qt::LeftButton);
        EXPECT_TRUE(processEventsUntil([&] { return !window_->findChild<TelegramLinkDialog*>(); }));
        window_.reset();
        settle();
    }
}

// ---- Community links ----

class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    // QDesktopServices calls this slot by its name, given as "open" below. That needs the class to
    // be a QObject with Q_OBJECT, and the moc file to be included at the end.
    void open(const QUrl& url) { opened.append(url); }

public:
    // Addresses in the order they were opened; the list length shows that one click opens one
    // address.
    QList<QUrl> opened;
};

class CommunityLinksTest : public UiTest {};

TEST_F(CommunityLinksTest, RowsOpenTheirAddressesAndAFailureShowsASnackBar) {
    UrlCatcher catcher;
    // While this handler is set, https addresses go to the catcher and no browser is started.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QWidget* window = makeWindow(500, 600);
    // With an empty launcher the card uses its default one, whose call ends up in the handler set
    // above.
    auto* card = new CommunityLinksCard({}, window);
    card->show();
    QStringList rows;
    // findChildren() lists the buttons in the order they were added to the card, so this checks
    // the order of the rows as well as their names.
    for (QPushButton* row : card->findChildren<QPushButton*>()) rows.append(row->objectName());
    EXPECT_EQ(rows, (QStringList{"community-telegram", "community-discord", "community-youtube"}));
    QTest::mouseClick(cardsChild<QPushButton>(card, "community-discord"), Qt::LeftButton);
    // The handler is removed before the assertion below, which may leave the test early: it must
    // not go on pointing at the local catcher.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.at(0), server_config::discordInviteUri());

    // A launcher that refuses: the snack bar says so.
    auto* refusing = new CommunityLinksCard([](const QString&) { return false; }, window);
    refusing->show();
    QTest::mouseClick(cardsChild<QPushButton>(refusing, "community-youtube"), Qt::LeftButton);
    // The launcher answers within the click, so the message is already there without a wait.
    EXPECT_EQ(SnackBarHost::of(window)->currentText(),
              cardsTr("settings.snackbar.link_open_failed"));
    EXPECT_EQ(SnackBarHost::of(window)->currentKey(), QStringLiteral("community-link-error"));
}

TEST(UrlLauncher, RefusesWhatIsNotAnAbsoluteAddress) {
    for (const char* address : {"", "   ", "not a link", "/relative/path", "https://",
                                "http://exa mple.com", "mailto:", "file:///etc/passwd"}) {
        EXPECT_FALSE(launchExternalUrl(QString::fromLatin1(address))) << address;
    }
}

// ---- The first-run time-zone question ----

class TimezoneQuestionTest : public UiTest {
protected:
    TimezoneQuestionTest()
        : repository(std::make_shared<DriftAccountSettingsRepository>(f.store)) {}
    // Runs before the members are destroyed, so the fixture lets go of the repository while the
    // store in `f` is still whole.
    ~TimezoneQuestionTest() override { repository.reset(); }

    // Takes the first value of the watched settings, which is what the store holds now. Checks
    // made with it see what was really saved, not what a dialog believes.
    AccountSettingsRecord stored() { return runTask(firstOf(repository->watchSettings())); }

    // Must stay declared before `repository`: the constructor builds the repository from f.store,
    // and members are initialised in the order of declaration.
    StoreFixture f{true};
    std::shared_ptr<DriftAccountSettingsRepository> repository;
};

TEST_F(TimezoneQuestionTest, StartsAtTheDevicesOffsetWhenItIsSupported) {
    QWidget* window = makeWindow(500, 700);
    // What the device reports, and where the dialog should start. An offset missing from the list
    // is not rounded to a neighbour: +05:45 falls back to +00:00, just as an unknown offset does.
    const std::pair<std::optional<QString>, QString> cases[] = {
        {QStringLiteral("+03:00"), QStringLiteral("+03:00")},
        {QStringLiteral("+05:45"), QStringLiteral("+00:00")},  // not in the table
        {std::nullopt, QStringLiteral("+00:00")},
    };
    for (const auto& [device, expected] : cases) {
        auto* dialog =
            new TimezoneFirstRunDialog(window, repository, AccountSettingsRecord::defaults(),
                                       [device = device] { return device; });
        EXPECT_EQ(dialog->offset(), expected);
        auto* offsets = cardsChild<QComboBox>(dialog, "timezone-first-run-offset");
        EXPECT_EQ(offsets->count(), 32);
        // The entry's data holds the bare offset, so the check does not depend on how the entry is
        // worded for the user.
        EXPECT_EQ(offsets->currentData().toString(), expected);
        delete dialog;
    }
}

TEST_F(TimezoneQuestionTest, OnlyASuccessfulSaveClosesItAndMarksTheQuestionAnswered) {
    QWidget* window = makeWindow(500, 700);
    auto& gate = f.database->repositoryWriteGate();
    // Writes are stopped before the dialog opens, so the first save is certain to fail.
    runTask(gate.pauseAndDrain());
    // The device offset is unknown here, which makes the dialog start at +00:00.
    auto closed = showTimezoneFirstRunDialog(window, repository, AccountSettingsRecord::defaults(),
                                             [] { return std::optional<QString>(); });
    auto* dialog = window->findChild<TimezoneFirstRunDialog*>();
    ASSERT_NE(dialog, nullptr);
    // Neither Escape nor a click beside the card may dismiss the question, because it has to be
    // answered by saving.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    settle();
    ASSERT_TRUE(dialog->isVisible());

    // Saving "+00:00" unchanged while writes are paused fails and keeps the dialog.
    auto* save = cardsChild<QPushButton>(dialog, "timezone-first-run-save");
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return cardsChild(dialog, "timezone-first-run-error")->isVisible(); }));
    // After the failure the dialog must be ready for another attempt: still open, with the button
    // enabled and reading "Save" again instead of the saving text.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(save->text(), cardsTr("common.save"));

    gate.resume();
    QTest::mouseClick(save, Qt::LeftButton);
    // Finishes when the dialog closes, which a successful save brings about, so the store can be
    // read right after it.
    runTask(std::move(closed));
    const AccountSettingsRecord settings = stored();
    EXPECT_EQ(settings.utcOffset, QStringLiteral("+00:00"));
    // The offset was never changed by the user, so this flag is the clearer sign that the answer
    // reached the store.
    EXPECT_TRUE(settings.timezoneFirstRunHandled);
}

TEST_F(TimezoneQuestionTest, WhileSavingEverythingIsDisabled) {
    QWidget* window = makeWindow(500, 700);
    auto closed = showTimezoneFirstRunDialog(window, repository, AccountSettingsRecord::defaults(),
                                             [] { return std::optional<QString>("+03:00"); });
    auto* dialog = window->findChild<TimezoneFirstRunDialog*>();
    auto* offsets = cardsChild<QComboBox>(dialog, "timezone-first-run-offset");
    offsets->setCurrentIndex(offsets->findData(QStringLiteral("+05:30")));
    // setCurrentIndex() does not send activated(), which Qt keeps for a choice made by the user.
    // The test sends it by hand so that the dialog takes up the new offset.
    emit offsets->activated(offsets->currentIndex());
    auto* save = cardsChild<QPushButton>(dialog, "timezone-first-run-save");
    QTest::mouseClick(save, Qt::LeftButton);
    // The save runs on the database's worker; until it answers the dialog is disabled.
    EXPECT_TRUE(dialog->isSaving());
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(offsets->isEnabled());
    EXPECT_EQ(save->text(), cardsTr("settings.repository.saving"));
    runTask(std::move(closed));
    // The chosen offset is stored, not the +03:00 the device reported.
    EXPECT_EQ(stored().utcOffset, QStringLiteral("+05:30"));
}

// The question from the keyboard: it opens on the list, Tab goes round its two controls,
// Enter on the list saves the offset chosen with the arrow keys (a failed save keeps the
// keyboard in the dialog, and Enter tries again), and the keyboard goes back to the field it
// came from.
TEST_F(TimezoneQuestionTest, EnterSavesTheOffsetChosenWithTheKeysAndTabGoesRound) {
    QWidget* window = makeWindow(500, 700);
    auto* field = new QLineEdit(window);
    field->show();
    // Gives the dialog a place to return the focus to; the last check of the test looks for it
    // there.
    field->setFocus();
    auto& gate = f.database->repositoryWriteGate();
    runTask(gate.pauseAndDrain());
    auto closed = showTimezoneFirstRunDialog(window, repository, AccountSettingsRecord::defaults(),
                                             [] { return std::optional<QString>("+03:00"); });
    auto* dialog = window->findChild<TimezoneFirstRunDialog*>();
    ASSERT_NE(dialog, nullptr);
    auto* offsets = cardsChild<QComboBox>(dialog, "timezone-first-run-offset");
    auto* save = cardsChild<QPushButton>(dialog, "timezone-first-run-save");
    // Asks the window for its focus widget, not the application, so the check holds even when the
    // window is not the active one.
    ASSERT_TRUE(processEventsUntil([&] { return window->focusWidget() == offsets; }));
    // With two controls the second Tab wraps from the button back to the list, and the second
    // Backtab wraps the other way. Focus must not escape to the field behind the dialog.
    const std::pair<Qt::Key, QWidget*> steps[] = {{Qt::Key_Tab, save},
                                                  {Qt::Key_Tab, offsets},
                                                  {Qt::Key_Backtab, save},
                                                  {Qt::Key_Backtab, offsets}};
    for (const auto& [key, to] : steps) {
        // The key goes to whichever widget has the focus, as it would for a user, so each step
        // continues from the one before.
        QTest::keyClick(window->focusWidget(), key);
        EXPECT_EQ(window->focusWidget(), to);
    }
    // Moves the choice one entry on. A key press counts as a choice by the user, so Qt sends
    // activated() itself here.
    QTest::keyClick(offsets, Qt::Key_Down);
    // The new offset is read from the list instead of being named, so the test does not depend on
    // the order of the entries.
    const QString chosen = offsets->currentData().toString();
    EXPECT_NE(chosen, QStringLiteral("+03:00"));
    EXPECT_EQ(dialog->offset(), chosen);

    // Writes are still paused, so this save fails and the error appears.
    QTest::keyClick(offsets, Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil(
        [&] { return cardsChild(dialog, "timezone-first-run-error")->isVisible(); }));
    // Saving disables the controls, and a widget that is disabled loses the focus. The dialog has
    // to take it back after the failure, or a keyboard user could not try again.
    QWidget* focused = window->focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(dialog->isAncestorOf(focused));
    EXPECT_TRUE(focused->isEnabled());

    gate.resume();
    // Sent to the control that has the focus, whichever of the two it is: Enter must save from
    // there.
    QTest::keyClick(focused, Qt::Key_Return);
    runTask(std::move(closed));
    EXPECT_EQ(stored().utcOffset, chosen);
    // Closing the dialog hands the focus back to the field that had it before the question was
    // shown.
    EXPECT_EQ(window->focusWidget(), field);
}

}  // namespace

#include "settings_cards_test.moc"
