#pragma once

#include <QWidget>
#include <functional>

#include "application/scope/runtime_state_store.h"
#include "domain/sync/sync_status.h"

class QLabel;
class QPushButton;

namespace vellumby {

class MaterialIcon;
class Spinner;

// The notice that stands in for the tabs while an online account has no complete snapshot
// ("account-access-gate"): while the first snapshot downloads, a cloud-download icon, the
// loading message ("account-access-message") and a progress indicator; otherwise a crossed
// cloud and the blocked message. Its button ("account-access-action") signs in while the
// session must be renewed, else asks for a synchronization.
class AccountAccessGate : public QWidget {
    Q_OBJECT
public:
    AccountAccessGate(std::function<void()> onSignIn, std::function<void()> onRetry,
                      QWidget* parent = nullptr);

    // Shows the content for the latest session and sync values.
    void setState(AuthStatus auth, const SyncStatus& sync);
    bool isLoading() const { return loading_; }

private:
    std::function<void()> onSignIn_;
    std::function<void()> onRetry_;
    bool loading_ = false;
    bool signIn_ = false;

    MaterialIcon* icon_;
    QLabel* message_;
    Spinner* spinner_;
    QPushButton* action_;
};

}  // namespace vellumby
