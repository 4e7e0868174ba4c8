#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "application/online_app_services.h"
#include "domain/repositories/repository_scope.h"
#include "utils/clock.h"
#include "widgets/dialog.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vellumby {

class Spinner;

// What a link dialog can be given besides its account.
struct TelegramLinkOptions {
    std::chrono::milliseconds pollInterval{2000};
    // The instant a code's expiry is compared with; the device's clock when none.
    std::shared_ptr<const Clock> clock{};
    // Opens an address outside the app and says whether it was handed over.
    std::function<bool(const QString&)> launch{};
};

// Adds Telegram as a way to sign in: gets a link code from the server, shows it with buttons
// to copy it and to open the bot, and asks the server every poll interval whether the user
// sent it, until it is linked, expired or refused. "common.retry" starts over with a new code;
// "common.close" answers whether the account was linked. A click beside does not close it.
class TelegramLinkDialog : public Dialog {
    Q_OBJECT
public:
    TelegramLinkDialog(QWidget* context, RepositoryScope scope,
                       std::shared_ptr<OnlineAppServices> services, TelegramLinkOptions options);

    bool isLinked() const { return linked_; }
    // The error line's text, or empty.
    QString errorText() const;

    // Starts over with a new code.
    QCoro::Task<void> generate();

private:
    // What the error line shows.
    struct LinkError {
        enum class Kind { expired, text } kind;
        QString text;
    };

    QCoro::Task<void> check();
    void openBot();
    void copy();
    void render();
    void setError(LinkError error);

    RepositoryScope scope_;
    std::shared_ptr<OnlineAppServices> services_;
    TelegramLinkOptions options_;
    std::optional<TelegramLinkChallenge> challenge_;
    std::optional<LinkError> linkError_;
    bool loading_ = true;
    bool checking_ = false;
    bool linked_ = false;

    QTimer* poll_;
    Spinner* spinner_;
    QWidget* success_;
    QWidget* waitingView_;
    QLabel* code_;
    QProgressBar* progress_;
    QLabel* waiting_;
    QLabel* error_;
    QPushButton* retry_;
};

// Shows the dialog over the window of `context`; true when the account was linked and the
// user closed the dialog, false in every other case.
QCoro::Task<bool> showTelegramLinkDialog(QWidget* context, RepositoryScope scope,
                                         std::shared_ptr<OnlineAppServices> services,
                                         TelegramLinkOptions options = {});

}  // namespace vellumby
