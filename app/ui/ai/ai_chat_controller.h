#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "application/online_assistant_values.h"
#include "domain/repositories/repository_scope.h"
#include "models/ai_chat_message.h"

namespace vellumby {

class Clock;
class DevicePreferences;
class OnlineAppServices;

// The assistant chat of one scope: the conversation (kept on this device in the device
// preferences, at most the last 50 messages), the request in flight, the pause after each
// attempt, whether the account has Telegram linked and the last failure. The chat screen
// shows it and forwards the user's gestures; everything here runs on the UI thread.
class AiChatController : public QObject {
    Q_OBJECT
public:
    enum class TelegramLinked { unknown, yes, no };
    // Opens the Telegram link dialog; answers whether the account was linked.
    using LinkTelegram = std::function<QCoro::Task<bool>()>;

    static constexpr int kStoredMessages = 50;
    static constexpr int kHistoryMessages = 10;
    static constexpr int kCooldownMs = 3000;
    // A stored history longer than this is not read (and is removed as unreadable); the
    // history is stored within it.
    static constexpr std::size_t kMaxStoredBytes = 8 * 1024 * 1024;

    AiChatController(RepositoryScope scope, std::shared_ptr<OnlineAppServices> services,
                     std::shared_ptr<DevicePreferences> preferences,
                     std::shared_ptr<const Clock> clock, QObject* parent = nullptr);

    // "ai_chat_messages_" followed by the scope's UUID.
    static QString storageKey(const RepositoryScope& scope);

    const RepositoryScope& scope() const { return scope_; }
    const QList<AiChatMessage>& messages() const { return messages_; }
    bool sending() const { return sending_; }
    bool coolingDown() const { return coolingDown_; }
    TelegramLinked telegramLinked() const { return telegramLinked_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    // Read anew whenever asked.
    bool assistantAvailable() const;
    // Whether `input` would be sent now: not blank, and neither sending nor cooling down.
    bool canSend(const QString& input) const;
    // Whether the last message is the user's, left unanswered by the failure shown: Retry sends
    // it again (once neither sending nor cooling down).
    bool offersRetry() const;
    // The request history: the last ten messages as role and content, oldest first.
    QList<OnlineAiChatHistoryEntry> conversationHistory() const;

    // Loads the stored conversation and the Telegram state (neither is awaited).
    void start();
    // Another scope: forgets the conversation, the error and the Telegram state and loads the
    // new scope's; an equal scope changes nothing.
    void setScope(RepositoryScope scope);

    // Sends the trimmed `input` (nothing when `canSend` is false).
    QCoro::Task<void> sendMessage(QString input);
    // Sends the unanswered last message again in its place (nothing unless `offersRetry` and
    // neither sending nor cooling down).
    QCoro::Task<void> retryLast();
    QCoro::Task<void> loadMessages();
    // Stores the last 50 messages; fails as the preference write fails.
    QCoro::Task<void> saveMessages();
    QCoro::Task<void> loadTelegramState();
    // Runs `link`; a yes marks Telegram linked.
    QCoro::Task<void> linkTelegram(LinkTelegram link);
    // Forgets the conversation and its stored copy (the screen asks first).
    QCoro::Task<void> clearHistory();
    void clearError();

signals:
    // Any state change.
    void changed();
    // A message was appended (the screen scrolls to the end).
    void messageAppended();

private:
    void startCooldown();
    void append(AiChatMessage message);

    RepositoryScope scope_;
    std::shared_ptr<OnlineAppServices> services_;
    std::shared_ptr<DevicePreferences> preferences_;
    std::shared_ptr<const Clock> clock_;
    QList<AiChatMessage> messages_;
    bool sending_ = false;
    bool coolingDown_ = false;
    QTimer cooldown_;
    TelegramLinked telegramLinked_ = TelegramLinked::unknown;
    std::optional<QString> errorText_;
    // Moves on with every scope change, so that loads of an earlier scope are dropped.
    qint64 scopeGeneration_ = 0;
};

}  // namespace vellumby
