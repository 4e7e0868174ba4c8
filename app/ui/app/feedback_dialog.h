#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <array>
#include <optional>

#include "widgets/dialog.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace vellumby {

// What the user sends from the feedback dialog: the trimmed message (never empty), the
// trimmed contact (may be empty) and the rating (0: no star chosen, else 1 to 5).
struct FeedbackDraft {
    QString message;
    QString contact;
    int rating = 0;
};

// The feedback dialog ("feedback-dialog"): the message ("feedback-message", at most 1000
// characters, with a counter "feedback-message-counter"), the contact ("feedback-contact", at
// most 200 characters), five stars ("feedback-star-1" to "feedback-star-5"; pressing star n
// sets the rating to n) and the buttons "feedback-cancel" and "feedback-submit". Submit is
// enabled only while the trimmed message is not empty and answers with the draft.
class FeedbackDialog : public Dialog {
    Q_OBJECT
public:
    static constexpr int kMessageLimit = 1000;
    static constexpr int kContactLimit = 200;
    static constexpr int kStars = 5;

    explicit FeedbackDialog(QWidget* context);

    int rating() const { return rating_; }
    // The draft the inputs hold now, or none while the message is blank.
    std::optional<FeedbackDraft> draft() const;

private:
    void render();
    void limitMessage();

    int rating_ = 0;
    QPlainTextEdit* message_;
    QLabel* counter_;
    QLineEdit* contact_;
    std::array<QToolButton*, kStars> stars_{};
    QPushButton* submit_;
};

// Shows the feedback dialog over the window of `context`; none when it was cancelled or
// dismissed. The typed texts go with the dialog.
QCoro::Task<std::optional<FeedbackDraft>> showFeedbackDialog(QWidget* context);

}  // namespace vellumby
