#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <functional>
#include <memory>
#include <optional>

#include "domain/entities/shared_page_records.h"
#include "widgets/dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vellumby {

class Clock;
class SharedPagesRepository;

// Who takes part in a shared page; for the page's owner also adding an account by its id,
// removing participants, and creating, copying or revoking the invite code.
class SharedPageShareDialog : public Dialog {
    Q_OBJECT
public:
    SharedPageShareDialog(QWidget* context, SharedPageRecord page,
                          std::shared_ptr<SharedPagesRepository> repository,
                          std::shared_ptr<Clock> clock = {});

    // Loads the page's invite state and members; the dialog shows a spinner until then.
    QCoro::Task<void> start();
    QCoro::Task<void> addMember();
    QCoro::Task<void> removeMember(QString accountId);
    QCoro::Task<void> generate();
    QCoro::Task<void> confirmRevoke();
    void copyCode();

    bool isBusy() const { return busy_; }
    const std::optional<QList<SharedPageMember>>& members() const { return members_; }
    const std::optional<QString>& error() const { return error_; }

private:
    // The text of a change's failure, or nothing for the usual message of its code.
    using FailureText = std::function<std::optional<QString>(const std::exception&)>;

    // Runs one change: busy, error cleared, the action, then the members again. A failure
    // shows `explain`'s text when it gives one.
    QCoro::Task<void> runChange(std::function<QCoro::Task<void>()> action,
                                FailureText explain = {});
    QCoro::Task<void> loadMembers();
    void render();
    void renderMembers();
    void renderInvite();
    // Tab follows the controls in the order they stand (rows rebuilt later join the end of
    // the focus chain otherwise).
    void orderTabs();

    SharedPageRecord page_;
    std::shared_ptr<SharedPagesRepository> repository_;
    std::shared_ptr<Clock> clock_;
    std::optional<QList<SharedPageMember>> members_;
    std::optional<SharedPageInvite> invite_;
    std::optional<QDateTime> inviteExpiresAt_;
    bool busy_ = true;
    std::optional<QString> error_;

    QLabel* errorLabel_;
    QWidget* membersBox_;
    QVBoxLayout* membersLayout_;
    QLineEdit* account_ = nullptr;
    QToolButton* add_ = nullptr;
    QWidget* inviteBox_ = nullptr;
    QVBoxLayout* inviteLayout_ = nullptr;
    QPushButton* close_;
    // Closes the dialog from the title's row.
    QToolButton* titleClose_ = nullptr;
    // The keyboard was on an invite control that a change replaced: it goes to the first
    // control of the invite once the change has ended.
    bool keyboardInInvite_ = false;
};

// Opens the share dialog for `page` over the window of `context`; ends when it is closed.
QCoro::Task<void> showSharedPageShareDialog(QWidget* context, SharedPageRecord page,
                                            std::shared_ptr<SharedPagesRepository> repository);

}  // namespace vellumby
