#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "application/online_authenticator.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace vellumby {

class OnlineAuthenticationException;
class Spinner;

// The timings of the sign-in page; every owner passes the defaults, tests shorten them.
struct LoginTimings {
    // How long a Telegram code is shown before a new one is requested (whole seconds).
    int codeLifetimeSeconds = 600;
    // Between two checks of a shown Telegram code.
    std::chrono::milliseconds pollInterval{3000};
    // One second of the Telegram countdown and of the e-mail cooldown.
    std::chrono::milliseconds tickInterval{1000};
    // Attempts to obtain a Telegram code, and the wait after a failed one.
    int codeAttempts = 3;
    std::chrono::milliseconds attemptDelay{1000};
};

// "mm:ss" of a number of seconds, each part at least two digits (59 reads "00:59").
QString formattedCodeTime(int seconds);

// The screen on which the user signs in to an online account (a one-time code mailed to
// them, or a code they send to the Telegram bot) or chooses a local profile. The page never
// changes the app's mode: a confirmed sign-in (the authenticator has stored the session)
// goes to `onSignedIn` with the account id, the local choice to `onContinueLocal`.
//
// Element names: "choose-email-login", "choose-telegram-login", "choose-local-profile",
// "login-guide", "login-back", "login-error", "login-email", "login-otp", "login-otp-error",
// "submit-email-login", "email-resend-cooldown", "resend-email-code",
// "request-telegram-code", "telegram-code", "copy-telegram-code", "telegram-code-valid-for",
// "open-telegram-bot", "login-language".
class RepositoryLoginPage : public QWidget {
    Q_OBJECT
public:
    enum class Method { email, telegram };
    using SignedIn = std::function<QCoro::Task<void>(QString accountId)>;
    using ContinueLocal = std::function<QCoro::Task<void>()>;
    // Opens an address in the outside application; the outcome is not looked at.
    using UrlLauncher = std::function<void(const QUrl&)>;

    // `embedded`: inside the sign-in sheet, without the app bar and its language button.
    RepositoryLoginPage(std::shared_ptr<OnlineAuthenticator> authenticator, SignedIn onSignedIn,
                        ContinueLocal onContinueLocal, bool embedded = false,
                        LoginTimings timings = {}, UrlLauncher launchUrl = {},
                        QWidget* parent = nullptr);
    ~RepositoryLoginPage() override;

    // Tells the user, above the choice, that the account's session has ended and they must
    // sign in again: for a sign-in that the server's refusal of the session asked for.
    void showSessionEnded();

    std::optional<Method> method() const { return method_; }
    bool isBusy() const { return busy_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    const std::optional<QString>& telegramCode() const { return telegramCode_; }
    int codeSecondsLeft() const { return codeSecondsLeft_; }
    int cooldownSeconds() const { return cooldownSeconds_; }

private:
    void render();
    void retranslate();

    QCoro::Task<void> guarded(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> sendEmailCode();
    void verifyEmailCode();
    void startCooldown(int seconds);
    void cooldownTick();
    void chooseTelegram();
    QCoro::Task<void> requestTelegramCode();
    QCoro::Task<QString> generateTelegramCodeWithRetry();
    void startTelegramTimers();
    void stopTelegramTimers();
    void countdownTick();
    QCoro::Task<void> checkTelegram();
    void back();
    void copyTelegramCode();
    QCoro::Task<void> showLanguageDialog();
    QString localizedAuthError(const std::exception& error) const;

    std::shared_ptr<OnlineAuthenticator> authenticator_;
    SignedIn onSignedIn_;
    ContinueLocal onContinueLocal_;
    bool embedded_;
    LoginTimings timings_;
    UrlLauncher launchUrl_;

    std::optional<Method> method_;
    std::optional<QString> telegramCode_;
    int codeSecondsLeft_;
    std::optional<QString> errorText_;
    bool codeRequired_ = false;
    bool busy_ = false;
    bool checking_ = false;
    bool codeSent_ = false;
    int cooldownSeconds_ = 0;

    QTimer* pollTimer_;
    QTimer* countdownTimer_;
    QTimer* cooldownTimer_;

    QToolButton* language_ = nullptr;
    QVBoxLayout* column_;
    QLabel* error_;
    QWidget* choice_;
    QPushButton* chooseEmail_;
    QPushButton* chooseTelegram_;
    QLabel* offlineNote_;
    QPushButton* continueLocal_;
    QPushButton* guide_;
    QPushButton* back_;
    QWidget* emailForm_;
    QLabel* emailLabel_;
    QLineEdit* email_;
    QWidget* otpBox_;
    QLabel* otpLabel_;
    QLineEdit* otp_;
    QLabel* otpError_;
    QPushButton* submit_;
    Spinner* submitSpinner_;
    QLabel* resendCooldown_;
    QPushButton* resend_;
    QWidget* telegramForm_;
    QLabel* instruction_;
    Spinner* telegramSpinner_;
    QPushButton* requestCode_;
    QFrame* codeBox_;
    QLabel* code_;
    QToolButton* copyCode_;
    QLabel* validFor_;
    QPushButton* openBot_;
};

}  // namespace vellumby
