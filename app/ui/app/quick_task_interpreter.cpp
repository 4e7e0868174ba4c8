/*
 * Turns the typed text of a quick task into a reading by the online assistant, and words that
 * reading and the agenda's days for the screen. A change of the text restarts the pause timer and
 * moves the generation on; when the timer fires, a coroutine asks the services and keeps the
 * answer only if nothing changed meanwhile. Every new state passes through setState(), whose
 * signal tells listeners to read it again. The two label functions hold no state and get today and
 * the locale from their caller.
 */
#include "ui/app/quick_task_interpreter.h"

#include <QPointer>
#include <QTimer>

#include "application/online_app_services.h"
#include "data/network/online_service_errors.h"
#include "ui/app/translation_service.h"
#include "ui/tasks/tasks_view_model.h"
#include "utils/date_formatter.h"
#include "utils/errors.h"

namespace vellumby {

// A null clock is replaced by the system's, so interpret() reads the time without a check; null
// services are accepted and count as no assistant.
QuickTaskInterpreter::QuickTaskInterpreter(std::shared_ptr<OnlineAppServices> services,
                                           RepositoryScope scope,
                                           std::function<QString()> currentText,
                                           std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      scope_(std::move(scope)),
      currentText_(std::move(currentText)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setInterval(kPauseMs);
    // Text and generation are read when the timer fires, not here; textChanged() stops the timer
    // before altering them, so both belong to the same change.
    connect(timer_, &QTimer::timeout, this, [this] { interpret(askedText_, generation_); });
}

void QuickTaskInterpreter::textChanged(const QString& text) {
    timer_->stop();
    // Moved on for blank text and a missing assistant too, so that an answer still under way for
    // the earlier text is dropped.
    ++generation_;
    askedText_ = text.trimmed();
    if (askedText_.isEmpty()) {
        setState(QuickTaskSemanticState::idle());
    } else if (!services_ || !services_->isAvailable()) {
        setState(QuickTaskSemanticState::noAssistant());
    } else {
        setState(QuickTaskSemanticState::waiting());
        timer_->start();
    }
}

std::optional<OnlineTaskInterpretation> QuickTaskInterpreter::currentInterpretation(
    const QString& text) const {
    // The reading carries the text it was made for: one for "buy milk" is not given out once the
    // field says "buy milk at 5", while outer spaces make no difference.
    if (state_.interpretation && state_.interpretation->text == text.trimmed()) {
        return state_.interpretation;
    }
    return std::nullopt;
}

void QuickTaskInterpreter::setState(QuickTaskSemanticState state) {
    state_ = std::move(state);
    emit stateChanged();
}

// Text and generation come by value, so the coroutine keeps its own while the members move on
// during the wait.
QCoro::Task<void> QuickTaskInterpreter::interpret(QString text, int generation) {
    QPointer<QuickTaskInterpreter> self(this);
    if (generation != generation_) co_return;
    setState(QuickTaskSemanticState::asking());
    QList<OnlineTaskCategoryCandidate> candidates;
    for (const CategoryRecord& category : categories_) {
        candidates.append({category.id, category.name});
    }
    // Keep the services alive for the answer, whatever happens to this object meanwhile.
    const std::shared_ptr<OnlineAppServices> services = services_;
    QuickTaskSemanticState answer;
    try {
        auto asking = services->interpretTask(scope_, candidates, translations().locale(),
                                              clock_->localNow(), text);
        answer.interpretation = co_await std::move(asking);
    } catch (const OnlineAiChatException& failure) {
        answer = QuickTaskSemanticState::unavailable();
        answer.statusCode = failure.statusCode();
    } catch (const Error&) {
        answer = QuickTaskSemanticState::unavailable();
    }
    // The guarded pointer is tested first, because the members read after it are gone if this
    // object was destroyed during the wait.
    if (!self || generation != generation_) co_return;
    if (!currentText_ || currentText_().trimmed() != text) co_return;
    setState(std::move(answer));
}

QString semanticScheduleLabel(const QuickTaskSemanticState& state, const QDate& today,
                              const QString& locale) {
    // Progress and failure come before the interpretation: those states carry none and would
    // otherwise read as "no date", which is also the text of the idle state.
    if (state.pending || state.interpreting) {
        return i18n::tr(QStringLiteral("home.tasks_board_page.capture.semantic_analyzing"));
    }
    if (state.withoutAssistant) {
        return i18n::tr(QStringLiteral("home.tasks_board_page.capture.semantic_manual"));
    }
    if (state.failed) {
        return i18n::tr(
            state.statusCode == 403
                ? QStringLiteral("home.tasks_board_page.capture.semantic_quota_exceeded")
                : QStringLiteral("home.tasks_board_page.capture.semantic_failed"));
    }
    if (!state.interpretation || !state.interpretation->scheduledAt) {
        return i18n::tr(QStringLiteral("home.tasks_board_page.capture.semantic_no_date"));
    }
    const OnlineTaskInterpretation& reading = *state.interpretation;
    const QDate day = reading.scheduledAt->date();
    // With today 3 May, a reading for 4 May gives the word for tomorrow and one for 5 May gives "5
    // May", each followed by the time.
    QString schedule = day == today
                           ? i18n::tr(QStringLiteral("home.tasks_board_page.capture.today"))
                       : day == today.addDays(1)
                           ? i18n::tr(QStringLiteral("home.tasks_board_page.capture.tomorrow"))
                           : DateFormatter::formatPattern(day, QStringLiteral("d MMM"), locale);
    schedule += QStringLiteral(" · ") + DateFormatter::formatTime(*reading.scheduledAt);
    if (reading.recurrence) {
        schedule += QStringLiteral(" · ") +
                    i18n::tr(QStringLiteral("home.tasks_board_page.quick_add.recurrence.") +
                             *reading.recurrence);
    }
    // A confidence exactly at the limit still counts as sure.
    if (reading.confidence < TasksViewModel::kSemanticConfidence) {
        return i18n::tr(QStringLiteral("home.tasks_board_page.capture.semantic_possible"),
                        {{QStringLiteral("schedule"), schedule}});
    }
    return schedule;
}

QString agendaDateLabel(const QDate& date, const QDate& today, const QString& locale) {
    if (date == today) return i18n::tr(QStringLiteral("home.tasks_board_page.capture.today"));
    if (date == today.addDays(1)) {
        return i18n::tr(QStringLiteral("home.tasks_board_page.capture.tomorrow"));
    }
    if (date == today.addDays(-1)) {
        return i18n::tr(QStringLiteral("home.tasks_board_page.dates.yesterday"));
    }
    QString text = DateFormatter::formatPattern(date, QStringLiteral("EEEE, d MMMM"), locale);
    // Some locales write weekdays in lower case: "lundi, 3 mai" becomes "Lundi, 3 mai". An empty
    // text has no first letter to index.
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

}  // namespace vellumby
