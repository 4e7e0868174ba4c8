#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vellumby {

// One earlier message of an assistant conversation, sent back with the next one.
struct OnlineAiChatHistoryEntry {
    QString role;
    QString content;
};

struct OnlineAiChatResponse {
    // The most actions read from one answer: each is a row of the chat, and an answer bounded
    // in bytes may still name hundreds of thousands.
    static constexpr qsizetype kMaxActions = 100;

    QString text;                  // the assistant's reply as received
    QStringList actionsPerformed;  // the first kMaxActions of the answer's
    qint64 tokensUsed = 0;
    qint64 tokensRemaining = 0;
};

struct OnlineAiSearchResult {
    qint64 score = 0;
    QString date;  // may be empty
    QString filePath;
    QString textPreview;  // may be empty
    QStringList highlights;
    bool isImage = false;
};

struct OnlineAiIndexStats {
    qint64 indexedNotes = 0;
    qint64 totalNotes = 0;
    qint64 indexedImages = 0;
    qint64 totalImages = 0;
};

struct OnlineAiSearchResponse {
    QList<OnlineAiSearchResult> results;  // in the server's order
    qint64 tokensUsed = 0;
    qint64 tokensRemaining = 0;
    qint64 totalFilesScanned = 0;
    std::optional<OnlineAiIndexStats> indexStats;
};

// A category that the task interpreter may choose.
struct OnlineTaskCategoryCandidate {
    QString id;
    QString name;
};

// The server's reading of a typed task.
struct OnlineTaskInterpretation {
    QString text;   // the trimmed text that was interpreted
    QString title;  // trimmed, not empty
    double confidence = 0;
    std::optional<QDateTime> scheduledAt;  // wall-clock time in the device's zone
    std::optional<QString> utcOffset;      // "+03:00"
    std::optional<QString> categoryId;     // one of the offered candidates
    std::optional<QString> recurrence;     // "daily", "weekly", "monthly" or "yearly"
    std::optional<QString> evidence;
};

}  // namespace vellumby
