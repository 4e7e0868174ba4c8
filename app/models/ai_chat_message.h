#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "models/model_json.h"

namespace vellumby {

class Clock;

// One message of the assistant chat; also the unit of the chat history saved per account.
class AiChatMessage {
public:
    AiChatMessage(QString role, QString content, QDateTime timestamp,
                  QStringList actionsPerformed = {}, std::optional<qint64> tokensUsed = {},
                  std::optional<qint64> tokensRemaining = {})
        : role_(std::move(role)),
          content_(std::move(content)),
          timestamp_(model_json::requireJsonTime(std::move(timestamp), "timestamp")),
          actionsPerformed_(std::move(actionsPerformed)),
          tokensUsed_(tokensUsed),
          tokensRemaining_(tokensRemaining) {}

    const QString& role() const { return role_; }  // "user" or "assistant"
    const QString& content() const { return content_; }
    const QDateTime& timestamp() const { return timestamp_; }
    const QStringList& actionsPerformed() const { return actionsPerformed_; }
    const std::optional<qint64>& tokensUsed() const { return tokensUsed_; }
    const std::optional<qint64>& tokensRemaining() const { return tokensRemaining_; }

    // {"role", "content", "timestamp", "actions_performed"[, "tokens_used"][, "tokens_remaining"]};
    // the timestamp ends in "Z" for a UTC time and has no offset for a local time.
    nlohmann::ordered_json toJson() const;

    // Reads a saved message. Missing or null members take defaults ("user", empty content,
    // the clock's local now for the timestamp, no actions, no token counts); an unparsable
    // timestamp also reads as now; token counts are truncated to integers. A member of the
    // wrong kind fails with TypeError; a count beyond 64 bits with an argument error.
    static AiChatMessage fromJson(const nlohmann::ordered_json& json, const Clock& clock);

    // Role, content and timestamp (the same instant, both UTC or both local) decide.
    bool operator==(const AiChatMessage& other) const;
    bool operator!=(const AiChatMessage& other) const { return !(*this == other); }

private:
    QString role_;
    QString content_;
    QDateTime timestamp_;
    QStringList actionsPerformed_;
    std::optional<qint64> tokensUsed_;
    std::optional<qint64> tokensRemaining_;
};

}  // namespace vellumby
