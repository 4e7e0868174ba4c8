#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "ui/auth/repository_login_page.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace vellumby {

class AppBar;
struct PersonalTransferAccess;

// Moves the open local profile's data into an online account, replacing the account's
// personal data. First the sign-in page (over the page's own authenticator, whose session
// lives in memory only), then the confirmation of the signed-in account: a warning to tick
// ("accept-personal-replacement") and the button that runs the transfer
// ("confirm-personal-replacement"; "common.retry" after a failure, shown in "transfer-error").
// The page is closed through its navigator: with true once the transfer has completed (the
// app then runs on the account), with false by cancel ("cancel-personal-replacement") or the
// sign-in page's local choice, and with no value by the user's back. While the transfer runs
// nothing closes the page.
class PersonalTransferPage : public QWidget {
    Q_OBJECT
public:
    // Moves the data into the confirmed account; fails when the move failed.
    using TransferAction = std::function<QCoro::Task<void>(QString accountId)>;

    PersonalTransferPage(std::shared_ptr<OnlineAuthenticator> authenticator,
                         TransferAction transferAction, LoginTimings timings = {},
                         RepositoryLoginPage::UrlLauncher launchUrl = {},
                         QWidget* parent = nullptr);
    ~PersonalTransferPage() override;

    // The account confirmed by the sign-in step; none while the sign-in step shows.
    const std::optional<QString>& accountId() const { return accountId_; }
    bool isAccepted() const { return accepted_; }
    bool isRunning() const { return running_; }
    bool isFailed() const { return failed_; }
    // The sign-in step (none once an account is confirmed).
    RepositoryLoginPage* loginPage() const { return login_; }

    // Runs the transfer with the confirmed account, unless it already runs or the warning is
    // not ticked.
    QCoro::Task<void> transfer();

private:
    void render();
    void retranslate();
    void confirmAccount(const QString& accountId);
    void setAccepted(bool accepted);
    void close(bool result);

    std::shared_ptr<OnlineAuthenticator> authenticator_;
    TransferAction transferAction_;

    std::optional<QString> accountId_;
    bool accepted_ = false;
    bool running_ = false;
    bool failed_ = false;
    // Set once the transfer completed: the page only waits to be closed.
    bool done_ = false;

    QStackedWidget* steps_;
    QPointer<RepositoryLoginPage> login_;
    QWidget* confirmation_;
    AppBar* bar_;
    QLabel* accountLabel_;
    QLabel* account_;
    QLabel* warning_;
    QCheckBox* accept_;
    QLabel* acceptText_;
    QLabel* error_;
    QWidget* progress_;
    QProgressBar* progressBar_;
    QLabel* pending_;
    QPushButton* confirm_;
    QPushButton* cancel_;
};

// Shows the transfer page over the whole window of `context` as a page of its own, with the
// access's authenticator and transfer action, and waits until it has closed; then, whatever
// happened (also when `context` is gone or showing the page failed), closes the access.
// Gives the page's result: true after a completed transfer, false for cancel or the local
// choice, none when the user went back.
QCoro::Task<std::optional<bool>> showPersonalTransfer(
    QPointer<QWidget> context, PersonalTransferAccess access, LoginTimings timings = {},
    RepositoryLoginPage::UrlLauncher launchUrl = {});

}  // namespace vellumby
