#pragma once

#include <QToolButton>
#include <memory>

#include "domain/sync/sync_conflicts_repository.h"
#include "utils/stream.h"

class QLabel;

namespace vellumby {

// The app-bar button of an online account's sync conflicts ("open-sync-conflicts"): a
// warning icon with the number of unresolved conflicts on a badge ("sync-conflicts-badge")
// while there are any, a plain folder icon without badge otherwise; pressing it opens the
// conflicts page. It follows the repository's live list; a failing list counts as none. The
// property "iconName" names the icon shown.
class SyncConflictsAction : public QToolButton {
    Q_OBJECT
public:
    explicit SyncConflictsAction(std::shared_ptr<SyncConflictsRepository> repository,
                                 QWidget* parent = nullptr);
    ~SyncConflictsAction() override;

    // Follows another scope's conflicts (none: counts nothing); the count starts again at 0.
    void setRepository(std::shared_ptr<SyncConflictsRepository> repository);
    const std::shared_ptr<SyncConflictsRepository>& repository() const { return repository_; }
    // The number of conflicts in the latest list (0 until one arrives).
    int count() const { return count_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void placeBadge();

    std::shared_ptr<SyncConflictsRepository> repository_;
    Subscription subscription_;
    int count_ = 0;
    QLabel* badge_;
};

}  // namespace vellumby
