#pragma once

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QList>
#include <memory>
#include <optional>

#include "application/online_account_values.h"
#include "application/online_app_services.h"
#include "domain/repositories/repository_scope.h"
#include "ui/settings/telegram_link_dialog.h"

class QVBoxLayout;

class QToolButton;

namespace vellumby {

// The settings card of an online account that lists its sign-in providers
// ("linked-accounts-card") and offers to link Telegram while it is not among them. It loads
// when first shown; its refresh button and a successful link reload it. A failed load shows
// only a retry button.
class LinkedAccountsCard : public QFrame {
    Q_OBJECT
public:
    LinkedAccountsCard(RepositoryScope scope, std::shared_ptr<OnlineAppServices> services,
                       TelegramLinkOptions linkOptions = {}, QWidget* parent = nullptr);

    QCoro::Task<void> refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> link();
    void render();
    void fill();

    RepositoryScope scope_;
    std::shared_ptr<OnlineAppServices> services_;
    TelegramLinkOptions linkOptions_;
    std::optional<QList<OnlineProviderIdentity>> providers_;
    bool failed_ = false;
    bool started_ = false;
    QWidget* content_ = nullptr;
    QToolButton* reload_ = nullptr;
};

}  // namespace vellumby
