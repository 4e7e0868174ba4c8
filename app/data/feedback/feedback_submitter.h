#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace vellumby {

// Sends the user's feedback from the app shell's dialog; works in every mode, without
// sign-in.
class FeedbackSubmitter {
public:
    virtual ~FeedbackSubmitter() = default;

    // Completes once the feedback has been accepted; fails otherwise (nothing is kept for a
    // later try).
    virtual QCoro::Task<void> submit(QString contact, QString message, QString platform,
                                     int rating) = 0;
};

}  // namespace vellumby
