#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "application/online_assistant_values.h"
#include "domain/entities/category_record.h"
#include "domain/repositories/repository_scope.h"
#include "utils/clock.h"

class QTimer;

namespace vellumby {

class OnlineAppServices;

// What the tasks tab knows of the assistant's reading of the quick task text.
struct QuickTaskSemanticState {
    std::optional<OnlineTaskInterpretation> interpretation{};
    // Waiting for the pause after the last change.
    bool pending = false;
    // A request to the assistant is under way.
    bool interpreting = false;
    // The assistant's last answer failed.
    bool failed = false;
    // There is no assistant to ask: the typed text is saved as it is, without a date.
    bool withoutAssistant = false;
    // The HTTP status of the failed answer.
    std::optional<int> statusCode{};

    static QuickTaskSemanticState idle() { return {}; }
    static QuickTaskSemanticState waiting() { return {.pending = true}; }
    static QuickTaskSemanticState asking() { return {.interpreting = true}; }
    static QuickTaskSemanticState unavailable() { return {.failed = true}; }
    static QuickTaskSemanticState noAssistant() { return {.withoutAssistant = true}; }
};

// Asks the assistant how to read the quick task text while the user types: 600 ms after the
// last change of the text (or its selection) it sends the trimmed text with the categories,
// the interface's language and the local time. Every change moves a generation on, so only
// the answer to the latest change, for unchanged text, is taken; a scope whose services offer
// no assistant fails at once without asking. It owns its timer: destroying it drops every
// answer still to come.
class QuickTaskInterpreter : public QObject {
    Q_OBJECT
public:
    static constexpr int kPauseMs = 600;

    // `currentText` gives the composer's text when an answer arrives.
    QuickTaskInterpreter(std::shared_ptr<OnlineAppServices> services, RepositoryScope scope,
                         std::function<QString()> currentText,
                         std::shared_ptr<const Clock> clock = {}, QObject* parent = nullptr);

    // The latest list of the categories query; offered to the assistant as candidates.
    void setCategories(QList<CategoryRecord> categories) { categories_ = std::move(categories); }
    // A change of the quick task text or of its selection; `text` is the whole text.
    void textChanged(const QString& text);

    const QuickTaskSemanticState& state() const { return state_; }
    int generation() const { return generation_; }
    // The interpretation, when it was made for exactly `text` (trimmed).
    std::optional<OnlineTaskInterpretation> currentInterpretation(const QString& text) const;

signals:
    void stateChanged();

private:
    void setState(QuickTaskSemanticState state);
    QCoro::Task<void> interpret(QString text, int generation);

    std::shared_ptr<OnlineAppServices> services_;
    RepositoryScope scope_;
    std::function<QString()> currentText_;
    std::shared_ptr<const Clock> clock_;
    QList<CategoryRecord> categories_;
    QuickTaskSemanticState state_;
    int generation_ = 0;
    QString askedText_;
    QTimer* timer_;
};

// The line under the quick task composer: progress while waiting or asking, the failure
// (the quota's text for HTTP 403), no date, or the schedule — today, tomorrow or "d MMM",
// " · ", "HH:mm" and the rule — which a reading of low confidence presents as possible.
QString semanticScheduleLabel(const QuickTaskSemanticState& state, const QDate& today,
                              const QString& locale);

// The agenda's day heading: today, tomorrow, yesterday, else the date as "EEEE, d MMMM" in
// the interface's language with its first letter in upper case.
QString agendaDateLabel(const QDate& date, const QDate& today, const QString& locale);

}  // namespace vellumby
