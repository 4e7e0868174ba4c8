/*
 * Runs one assistant conversation for the chat view: it checks whether a message may go out,
 * stores it, sends it with the recent history, appends the reply and then keeps a pause. An
 * attempt passes through sending_ and then coolingDown_, and canSend is false during either. State
 * changes are announced through changed, from which the view redraws. The waiting methods are
 * coroutines, so the controller may be destroyed or given another scope meanwhile; a QPointer, and
 * in the loads also scopeGeneration_, is checked before members are touched again.
 */
#include "ui/ai/ai_chat_controller.h"

#include <QPointer>
#include <vector>

#include "application/online_app_services.h"
#include "data/network/online_service_errors.h"
#include "data/preferences/device_preferences.h"
#include "ui/app/translation_service.h"
#include "utils/clock.h"
#include "utils/json_text.h"

namespace vellumby {

namespace {

QString chatFailureText(const OnlineAiChatException& failure) {
    // A server that could not be reached is said to be so, not as a failed operation.
    if (failure.serverUnreachable()) return i18n::tr(QStringLiteral("ai_chat.error.network"));
    // A failure without a status gives an empty optional, which equals none of the numbers below,
    // so it ends at the general text.
    const std::optional<int> status = failure.statusCode();
    if (status == 401) return i18n::tr(QStringLiteral("ai_chat.error.auth_required"));
    if (status == 403) return i18n::tr(QStringLiteral("ai_chat.error.token_limit"));
    if (status == 429) return i18n::tr(QStringLiteral("ai_chat.error.rate_limit"));
    return i18n::tr(QStringLiteral("user_errors.operation_failed"));
}

}  // namespace

// A null clock is replaced by the system clock, so clock_ is used without a check. The timer fires
// once per start; its end lifts the block and emits changed, on which the view enables its buttons
// again.
AiChatController::AiChatController(RepositoryScope scope,
                                   std::shared_ptr<OnlineAppServices> services,
                                   std::shared_ptr<DevicePreferences> preferences,
                                   std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent),
      scope_(std::move(scope)),
      services_(std::move(services)),
      preferences_(std::move(preferences)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {
    cooldown_.setSingleShot(true);
    cooldown_.setInterval(kCooldownMs);
    connect(&cooldown_, &QTimer::timeout, this, [this] {
        coolingDown_ = false;
        emit changed();
    });
}

QString AiChatController::storageKey(const RepositoryScope& scope) {
    return QStringLiteral("ai_chat_messages_") + scope.uuid();
}

bool AiChatController::assistantAvailable() const { return services_ && services_->isAvailable(); }

bool AiChatController::canSend(const QString& input) const {
    return !input.trimmed().isEmpty() && !sending_ && !coolingDown_;
}

// Needs both an error and a trailing user message. When the reply arrived but could not be stored,
// the last message is the assistant's, so the error shows without Retry. Closing the error
// withdraws the offer too.
bool AiChatController::offersRetry() const {
    return errorText_ && !messages_.isEmpty() && messages_.last().role() == QLatin1String("user");
}

QList<OnlineAiChatHistoryEntry> AiChatController::conversationHistory() const {
    QList<OnlineAiChatHistoryEntry> history;
    // With 14 messages first is 4 and entries 4 to 13 are taken; with 6 the difference is -4 and
    // max raises it to 0.
    const qsizetype first = std::max<qsizetype>(0, messages_.size() - kHistoryMessages);
    for (qsizetype index = first; index < messages_.size(); ++index) {
        history.append({messages_[index].role(), messages_[index].content()});
    }
    return history;
}

void AiChatController::start() {
    loadMessages();
    loadTelegramState();
}

void AiChatController::setScope(RepositoryScope scope) {
    if (scope == scope_) return;
    scope_ = std::move(scope);
    // Raised before start, so that the new loads remember the new number while those still waiting
    // hold the old one and drop their results.
    ++scopeGeneration_;
    messages_.clear();
    errorText_.reset();
    telegramLinked_ = TelegramLinked::unknown;
    emit changed();
    start();
}

// The order of the signals matters: on changed the view builds the message's widget, and
// messageAppended then scrolls a list that already holds it.
void AiChatController::append(AiChatMessage message) {
    messages_.append(std::move(message));
    emit changed();
    emit messageAppended();
}

void AiChatController::clearError() {
    if (!errorText_) return;
    errorText_.reset();
    emit changed();
}

void AiChatController::startCooldown() {
    coolingDown_ = true;
    cooldown_.stop();
    cooldown_.start();
    emit changed();
}

QCoro::Task<void> AiChatController::sendMessage(QString input) {
    const QString text = input.trimmed();
    if (!canSend(text)) co_return;
    // Taken before the append: the new text travels as its own argument of the request and would
    // otherwise be in the history as well.
    const QList<OnlineAiChatHistoryEntry> history = conversationHistory();
    // Set before append, whose changed signal then shows the message and the typing indicator in
    // one redraw.
    sending_ = true;
    errorText_.reset();
    append(AiChatMessage(QStringLiteral("user"), text, clock_->localNow()));

    // Becomes null when the controller is destroyed during a wait. The local copies keep the
    // service alive and the scope fixed for the whole request.
    QPointer<AiChatController> self(this);
    auto services = services_;
    const RepositoryScope scope = scope_;
    bool stored = true;
    try {
        co_await saveMessages();
    } catch (const std::exception&) {
        stored = false;
    }
    if (!self) co_return;
    std::optional<QString> failure;
    if (!stored) {
        // The message is on screen but not stored: it is not sent either, so that what the
        // assistant did always belongs to a stored conversation.
        failure = i18n::tr(QStringLiteral("ai_chat.error.network"));
    } else {
        try {
            const OnlineAiChatResponse reply =
                co_await services->sendAiChatMessage(scope, history, text);
            if (!self) co_return;
            // Cleared before append, so that the redraw which shows the reply also takes the
            // typing indicator away.
            self->sending_ = false;
            self->append(AiChatMessage(QStringLiteral("assistant"), reply.text,
                                       self->clock_->localNow(), reply.actionsPerformed,
                                       reply.tokensUsed, reply.tokensRemaining));
            co_await self->saveMessages();
        } catch (const OnlineAiChatException& assistant) {
            failure = chatFailureText(assistant);
        } catch (const std::exception&) {
            failure = i18n::tr(QStringLiteral("ai_chat.error.network"));
        }
    }
    if (!self) co_return;
    self->sending_ = false;
    // Set before startCooldown, whose changed signal announces the end of the request, the error
    // and the pause together. A success is followed by the pause too.
    if (failure) self->errorText_ = failure;
    self->startCooldown();
}

QCoro::Task<void> AiChatController::retryLast() {
    // Checked before the message is removed: while sending or cooling down sendMessage returns at
    // once, and the removed message would be lost. Otherwise it appends the text anew with the
    // present time.
    if (!offersRetry() || sending_ || coolingDown_) co_return;
    const QString text = messages_.last().content();
    messages_.removeLast();
    co_await sendMessage(text);
}

QCoro::Task<void> AiChatController::saveMessages() {
    // The last messages, as many of them as a later start reads back: each reply is bounded on
    // its own, the conversation is not, and a longer value would be dropped whole when read.
    const qsizetype first = std::max<qsizetype>(0, messages_.size() - kStoredMessages);
    std::vector<Json> newest;
    std::size_t bytes = 2;  // the brackets of the list
    for (qsizetype index = messages_.size() - 1; index >= first; --index) {
        Json message = messages_[index].toJson();
        // Counts the dumped message and, from the second one on, a comma. Messages of 80 and 100
        // bytes give 2 + 80 = 82, then 82 + 101 = 183, the length of the finished list.
        const std::size_t more = message.dump().size() + (newest.empty() ? 0 : 1);
        // The walk goes from the newest message back and stops at the first that does not fit, so
        // the stored part is an unbroken end of the conversation.
        if (bytes + more > kMaxStoredBytes) break;
        bytes += more;
        newest.push_back(std::move(message));
    }
    Json list = Json::array();
    for (auto it = newest.rbegin(); it != newest.rend(); ++it) list.push_back(std::move(*it));
    auto preferences = preferences_;
    const QString key = storageKey(scope_);
    const QString text = QString::fromStdString(list.dump());
    co_await preferences->write(key, text);
}

QCoro::Task<void> AiChatController::loadMessages() {
    QPointer<AiChatController> self(this);
    auto preferences = preferences_;
    const QString key = storageKey(scope_);
    const qint64 generation = scopeGeneration_;
    std::optional<QString> stored;
    try {
        stored = co_await preferences->readText(key);
    } catch (const std::exception&) {
        // A value of another kind under this key is not a conversation; leave it alone.
        co_return;
    }
    if (!self || !stored || self->scopeGeneration_ != generation) co_return;
    QList<AiChatMessage> loaded;
    // The removal must be awaited, and C++ allows no co_await inside a catch handler, so the
    // handler just leaves this mark.
    bool readable = true;
    try {
        const Json value = json_text::parse(*stored, kMaxStoredBytes);
        if (!value.is_array()) co_return;
        for (const Json& element : value) {
            if (element.is_object()) loaded.append(AiChatMessage::fromJson(element, *clock_));
        }
    } catch (const Error&) {
        readable = false;
    }
    if (!readable) {
        co_await preferences->remove(key);
        co_return;
    }
    // The list is built apart and put in place when complete; an Error halfway leaves the shown
    // conversation as it was.
    messages_ = std::move(loaded);
    emit changed();
    emit messageAppended();
}

QCoro::Task<void> AiChatController::loadTelegramState() {
    if (!assistantAvailable()) co_return;
    QPointer<AiChatController> self(this);
    auto services = services_;
    const RepositoryScope scope = scope_;
    const qint64 generation = scopeGeneration_;
    try {
        const QList<OnlineProviderIdentity> providers =
            co_await services->getLinkedProviders(scope);
        if (!self || self->scopeGeneration_ != generation) co_return;
        const bool linked = std::any_of(providers.begin(), providers.end(),
                                        [](const auto& identity) { return identity.isTelegram(); });
        self->telegramLinked_ = linked ? TelegramLinked::yes : TelegramLinked::no;
        emit self->changed();
    } catch (const std::exception&) {
        // Unknown: the hint stays hidden.
    }
}

// The function is taken by value, so the coroutine keeps it alive across the wait. An empty one
// does nothing, and a no leaves the state as it was.
QCoro::Task<void> AiChatController::linkTelegram(LinkTelegram link) {
    if (!link) co_return;
    QPointer<AiChatController> self(this);
    const bool linked = co_await link();
    if (!self || !linked) co_return;
    self->telegramLinked_ = TelegramLinked::yes;
    emit self->changed();
}

QCoro::Task<void> AiChatController::clearHistory() {
    // Memory goes first, so the screen empties at once; a removal that fails then throws to
    // whoever awaits this.
    messages_.clear();
    errorText_.reset();
    emit changed();
    auto preferences = preferences_;
    co_await preferences->remove(storageKey(scope_));
}

}  // namespace vellumby
