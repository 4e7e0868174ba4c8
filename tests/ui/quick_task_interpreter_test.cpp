/*
 * Checks how typed text turns into a reading of its date and how that reading is worded for the
 * user. The fixture tests pass text to the interpreter, run the event loop while the fake server
 * answers, and compare the published state with the server's request log. A separate test uses
 * services without a network, where the outcome has to be there at once. The remaining tests call
 * the label functions directly with prepared states and dates. All of them work with one fixed day
 * and set the interface language first, so the expected strings do not depend on the machine.
 */
#include "ui/app/quick_task_interpreter.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "application/no_network_online_app_services.h"
#include "support/online_fixture.h"
#include "support/run_task.h"
#include "ui/app/translation_service.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const QTimeZone kMoscow("Europe/Moscow");
// Wednesday 4 March 2026, 10:00 in Moscow.
const QDate kInterpreterToday(2026, 3, 4);

// The interpreter over the account services of the fake server; `text` plays the composer's
// text, and every state it publishes is recorded.
class QuickTaskInterpreterTest : public AppServicesTest {
protected:
    void SetUp() override {
        AppServicesTest::SetUp();
        translations().setLocale(QStringLiteral("en"));
        // The interpreter reads the composer through a lambda on this fixture, so it sees the
        // value of text at the moment it asks and not a copy from the time of setup.
        interpreter = std::make_unique<QuickTaskInterpreter>(
            std::shared_ptr<OnlineAppServices>(makeServices().release()), scope_,
            [this] { return text; }, clock);
        // Stores a copy of the state at each signal, so a test can examine intermediate states
        // that are already replaced when its wait ends.
        QObject::connect(interpreter.get(), &QuickTaskInterpreter::stateChanged,
                         [this] { states.append(interpreter->state()); });
    }
    // The interpreter goes first, while the base fixture it works with is still set up. This also
    // ends the signal connection whose lambda uses the fixture.
    void TearDown() override {
        interpreter.reset();
        AppServicesTest::TearDown();
    }

    void type(const QString& typed) {
        // The text is stored before the interpreter is told, because it may read the text back
        // during the call and would otherwise find the old value.
        text = typed;
        interpreter->textChanged(typed);
    }
    size_t parseRequests() const {
        size_t count = 0;
        for (const auto& request : server_.requestLog()) {
            if (request.target == "/api/ai/parse-task") ++count;
        }
        return count;
    }

    std::shared_ptr<FixedClock> clock =
        std::make_shared<FixedClock>(QDateTime(kInterpreterToday, QTime(10, 0), kMoscow), kMoscow);
    std::unique_ptr<QuickTaskInterpreter> interpreter;
    QString text;
    QList<QuickTaskSemanticState> states;
};

// An invalid date-time leaves scheduledAt unset, which is how a reading without a date is made.
OnlineTaskInterpretation reading(QDateTime at, double confidence,
                                 std::optional<QString> recurrence = std::nullopt) {
    OnlineTaskInterpretation interpretation;
    interpretation.text = QStringLiteral("dentist");
    interpretation.title = QStringLiteral("Dentist");
    interpretation.confidence = confidence;
    if (at.isValid()) interpretation.scheduledAt = at;
    interpretation.recurrence = recurrence;
    return interpretation;
}

}  // namespace

TEST_F(QuickTaskInterpreterTest, AnAnswerForTextThatChangedMeanwhileIsDropped) {
    // The delay keeps the answer for "a" outstanding long enough for the text to change meanwhile.
    server_.queueFault(FakeServerRoute::aiParseTask, FakeServerFault::delay(400));
    type(QStringLiteral("a"));
    EXPECT_TRUE(interpreter->state().pending);
    // Waits until the request is under way. Typing again during the pause would replace "a" before
    // it was sent, and the log would hold one request instead of two.
    ASSERT_TRUE(processEventsUntil([&] { return interpreter->state().interpreting; }));
    type(QStringLiteral("ab"));
    ASSERT_TRUE(
        processEventsUntil([&] { return interpreter->state().interpretation.has_value(); }));
    EXPECT_EQ(interpreter->state().interpretation->text, QStringLiteral("ab"));
    EXPECT_EQ(parseRequests(), 2u);
    // Between the two, only progress was published: the answer for "a" never showed.
    for (const QuickTaskSemanticState& state : states.mid(0, states.size() - 1)) {
        EXPECT_FALSE(state.interpretation.has_value());
        EXPECT_TRUE(state.pending || state.interpreting);
        EXPECT_EQ(semanticScheduleLabel(state, kInterpreterToday, QStringLiteral("en")),
                  QStringLiteral("Reading the date…"));
    }
}

TEST_F(QuickTaskInterpreterTest, AMoveOfTheCursorAsksAgainAfterThePause) {
    type(QStringLiteral("call mum"));
    ASSERT_TRUE(
        processEventsUntil([&] { return interpreter->state().interpretation.has_value(); }));
    EXPECT_EQ(parseRequests(), 1u);
    interpreter->textChanged(text);  // the selection moved; the text did not
    EXPECT_TRUE(interpreter->state().pending);
    ASSERT_TRUE(processEventsUntil([&] { return parseRequests() == 2u; }));
    ASSERT_TRUE(
        processEventsUntil([&] { return interpreter->state().interpretation.has_value(); }));
    // Surrounding spaces do not matter when the text is compared, so "  call mum " still matches
    // the answer for "call mum", while the shorter "call" gets nothing.
    EXPECT_EQ(interpreter->currentInterpretation(QStringLiteral("  call mum ")).value().title,
              QStringLiteral("call mum"));
    EXPECT_FALSE(interpreter->currentInterpretation(QStringLiteral("call")));
}

TEST_F(QuickTaskInterpreterTest, EmptyTextIsIdleAndSendsNothing) {
    type(QStringLiteral("   "));
    EXPECT_FALSE(interpreter->state().pending);
    // Waits 100 ms beyond the pause, since a request wrongly scheduled would only be sent then;
    // counting at once would prove nothing.
    settle(QuickTaskInterpreter::kPauseMs + 100);
    EXPECT_EQ(parseRequests(), 0u);
}

TEST_F(QuickTaskInterpreterTest, AFailedAnswerCarriesItsStatus) {
    for (const int status : {403, 429}) {
        answer(FakeServerRoute::aiParseTask, status, R"({"detail":"no"})");
        type(QStringLiteral("task %1").arg(status));
        // The second round relies on new text clearing the failure. If it stayed, this wait would
        // end at once with 403 still in place of 429.
        ASSERT_TRUE(processEventsUntil([&] { return interpreter->state().failed; }));
        EXPECT_EQ(interpreter->state().statusCode, status);
        EXPECT_EQ(
            semanticScheduleLabel(interpreter->state(), kInterpreterToday, QStringLiteral("en")),
            status == 403 ? QStringLiteral("The assistant's limit is used up")
                          : QStringLiteral("Could not read the date"));
    }
}

TEST(QuickTaskInterpreterLocal, AProfileSaysAtOnceThatTheTaskGoesToTheBacklogWithoutAsking) {
    translations().setLocale(QStringLiteral("en"));
    const RepositoryScope profile =
        RepositoryScope::localProfile(QStringLiteral("b0000000-0000-4000-8000-000000000001"));
    QString text = QStringLiteral("buy milk");
    // The lambda refers to the local text, which is declared earlier and so outlives the
    // interpreter. No events are processed in this test, so the state must be set within
    // textChanged itself.
    QuickTaskInterpreter interpreter(std::make_shared<NoNetworkOnlineAppServices>(profile), profile,
                                     [&] { return text; });
    interpreter.textChanged(text);
    // Nothing failed: there is no assistant to ask.
    EXPECT_FALSE(interpreter.state().failed);
    EXPECT_TRUE(interpreter.state().withoutAssistant);
    EXPECT_FALSE(interpreter.state().pending);
    EXPECT_EQ(semanticScheduleLabel(interpreter.state(), kInterpreterToday, QStringLiteral("en")),
              QStringLiteral("Goes to the backlog"));
}

TEST(SemanticScheduleLabel, EachStateHasItsLine) {
    translations().setLocale(QStringLiteral("en"));
    const QDateTime todayAt(kInterpreterToday, QTime(9, 30), kMoscow);
    QuickTaskSemanticState found;
    found.interpretation = reading(todayAt, 0.9, QStringLiteral("weekly"));
    QuickTaskSemanticState unsure;
    // This reading and the next differ only in confidence and mark the boundary: 0.64 is worded as
    // "Possibly Tomorrow", while 0.65 already counts as certain.
    unsure.interpretation =
        reading(QDateTime(kInterpreterToday.addDays(1), QTime(8, 0), kMoscow), 0.64);
    QuickTaskSemanticState confident;
    confident.interpretation =
        reading(QDateTime(kInterpreterToday.addDays(1), QTime(8, 0), kMoscow), 0.65);
    QuickTaskSemanticState later;
    // Three days ahead has no relative name, so the label falls back to the day and short month.
    later.interpretation = reading(QDateTime(QDate(2026, 3, 7), QTime(18, 5), kMoscow), 0.8);
    QuickTaskSemanticState undated;
    // An answer that found no date gets the same line as the idle state, although an
    // interpretation is present.
    undated.interpretation = reading(QDateTime(), 0.9);
    const struct {
        QuickTaskSemanticState state;
        QString label;
    } cases[] = {
        {QuickTaskSemanticState::waiting(), QStringLiteral("Reading the date…")},
        {QuickTaskSemanticState::asking(), QStringLiteral("Reading the date…")},
        {QuickTaskSemanticState::unavailable(), QStringLiteral("Could not read the date")},
        {QuickTaskSemanticState::noAssistant(), QStringLiteral("Goes to the backlog")},
        {QuickTaskSemanticState::idle(), QStringLiteral("No date: the task goes to the backlog")},
        {undated, QStringLiteral("No date: the task goes to the backlog")},
        {found, QStringLiteral("Today · 09:30 · Every week")},
        {unsure, QStringLiteral("Possibly Tomorrow · 08:00")},
        {confident, QStringLiteral("Tomorrow · 08:00")},
        {later, QStringLiteral("7 Mar · 18:05")},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(semanticScheduleLabel(entry.state, kInterpreterToday, QStringLiteral("en")),
                  entry.label);
    }
}

TEST(AgendaDateLabel, RelativeDaysAndOtherwiseTheWeekdayAndDate) {
    translations().setLocale(QStringLiteral("en"));
    EXPECT_EQ(agendaDateLabel(kInterpreterToday, kInterpreterToday, QStringLiteral("en")),
              QStringLiteral("Today"));
    EXPECT_EQ(
        agendaDateLabel(kInterpreterToday.addDays(1), kInterpreterToday, QStringLiteral("en")),
        QStringLiteral("Tomorrow"));
    EXPECT_EQ(
        agendaDateLabel(kInterpreterToday.addDays(-1), kInterpreterToday, QStringLiteral("en")),
        QStringLiteral("Yesterday"));
    EXPECT_EQ(agendaDateLabel(QDate(2026, 3, 7), kInterpreterToday, QStringLiteral("en")),
              QStringLiteral("Saturday, 7 March"));
    // The translations are still set to English here, so the weekday and month follow the language
    // argument.
    EXPECT_EQ(agendaDateLabel(QDate(2026, 3, 7), kInterpreterToday, QStringLiteral("ru")),
              QStringLiteral("Суббота, 7 марта"));
}
