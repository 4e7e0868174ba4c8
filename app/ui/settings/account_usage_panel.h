#pragma once

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "application/online_app_services.h"
#include "application/online_usage_values.h"
#include "data/network/online_service_errors.h"
#include "domain/repositories/repository_scope.h"

class QBoxLayout;
class QVBoxLayout;

namespace vellumby {

class Breakpoint;

// The figures an account uses: its attachment storage against the plan's limit and its
// assistant tokens against theirs. Each card loads on its own when the panel is first shown,
// shows a spinner meanwhile, a notice with a retry button when its figure cannot be loaded,
// and a warning with its follow-up actions when storage is nearly full or a quota is used up.
// The two cards stand side by side from 720 pixels of width, one above the other below.
class AccountUsagePanel : public QWidget {
    Q_OBJECT
public:
    AccountUsagePanel(RepositoryScope scope, std::shared_ptr<OnlineAppServices> services,
                      std::function<void()> onManageAttachments,
                      std::function<void()> onUpgradePlan, QWidget* parent = nullptr);

    // Shows another account's figures: both load again when the scope differs (by value) or
    // the services do (by identity).
    void setSource(RepositoryScope scope, std::shared_ptr<OnlineAppServices> services);

    // `bytes` as "<MB with one decimal> MB" below 1 GiB, else "<GB with one decimal> GB".
    static QString formatBytes(qint64 bytes);

    // The controls of both cards that Tab reaches (retries, the storage warning's actions), in
    // the order shown.
    QList<QWidget*> tabStops() const;

signals:
    // A card's content was made anew.
    void contentChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    template <typename Value>
    struct Figure {
        std::optional<Value> value;
        std::optional<OnlineUsageException> failure;
        bool loading = true;
    };

    QCoro::Task<void> loadStorage();
    QCoro::Task<void> loadAiUsage();
    void renderStorage();
    void renderAiUsage();
    void fillStorage(QWidget* content);
    void fillAiUsage(QWidget* content);
    void placeCards(bool wide);

    RepositoryScope scope_;
    std::shared_ptr<OnlineAppServices> services_;
    std::function<void()> onManageAttachments_;
    std::function<void()> onUpgradePlan_;
    Figure<OnlineStorageStatus> storage_;
    Figure<OnlineAiUsage> aiUsage_;
    bool started_ = false;

    QBoxLayout* cards_;
    QFrame* storageCard_;
    QFrame* aiCard_;
    QWidget* storageContent_ = nullptr;
    QWidget* aiContent_ = nullptr;
    Breakpoint* breakpoint_;
};

}  // namespace vellumby
