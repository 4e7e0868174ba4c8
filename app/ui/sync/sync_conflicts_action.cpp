/*
 * Turns the live list of unresolved conflicts into a toolbar button's icon, tool tip and badge.
 * Each list or stream error sets count_ and then calls render(), which derives everything shown
 * from that one number. A locale change runs the same render(), and a resize only places the badge
 * again.
 */
#include "ui/sync/sync_conflicts_action.h"

#include <QLabel>
#include <QPointer>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/sync/sync_conflicts_page.h"
#include "widgets/material_icon.h"

namespace vellumby {

SyncConflictsAction::SyncConflictsAction(std::shared_ptr<SyncConflictsRepository> repository,
                                         QWidget* parent)
    : QToolButton(parent), badge_(new QLabel(this)) {
    setObjectName(QStringLiteral("open-sync-conflicts"));
    setIconSize(QSize(24, 24));
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    badge_->setObjectName(QStringLiteral("sync-conflicts-badge"));
    badge_->setAlignment(Qt::AlignCenter);
    // The badge lies over the button; without this a press on it would not reach the button.
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px;"
                                         " padding: 0 4px; font-size: 11px; font-weight: 700; }")
                              .arg(QColor::fromRgba(theme::kError).name(),
                                   QColor::fromRgba(theme::kOnPrimary).name()));
    badge_->setFixedHeight(16);
    // repository_ is read at the press, so the page opens for the repository set last.
    connect(this, &QToolButton::clicked, this,
            [this] { openSyncConflictsPage(this, repository_); });
    connect(&translations(), &TranslationService::localeChanged, this,
            &SyncConflictsAction::render);
    // Comes last because it renders, which needs the badge.
    setRepository(std::move(repository));
}

SyncConflictsAction::~SyncConflictsAction() { subscription_.cancel(); }

void SyncConflictsAction::setRepository(std::shared_ptr<SyncConflictsRepository> repository) {
    subscription_.cancel();
    repository_ = std::move(repository);
    // Reset before listening, so that a list delivered during listen() is not overwritten with 0.
    count_ = 0;
    if (repository_) {
        QPointer<SyncConflictsAction> self(this);
        subscription_ = repository_->watchUnresolved().listen(
            [self](const QList<SyncConflictRecord>& records) {
                if (!self) return;
                self->count_ = int(records.size());
                self->render();
            },
            // A list that cannot be read counts as none; the page tells what failed.
            [self](std::exception_ptr) {
                if (!self) return;
                self->count_ = 0;
                self->render();
            });
    }
    render();
}

void SyncConflictsAction::render() {
    const bool any = count_ > 0;
    const QString icon = any ? QStringLiteral("warning") : QStringLiteral("folder");
    setIcon(any ? material_icons::icon(icon, QColor::fromRgba(theme::kWarning))
                : material_icons::icon(icon));
    setProperty("iconName", icon);
    setToolTip(any ? i18n::tr(QStringLiteral("sync_conflicts.title_count"),
                              {{"count", QString::number(count_)}})
                   : i18n::tr(QStringLiteral("sync_conflicts.title")));
    setAccessibleName(toolTip());
    badge_->setText(QString::number(count_));
    badge_->setVisible(any);
    // A new count can change the badge's width without the button being resized.
    placeBadge();
}

void SyncConflictsAction::resizeEvent(QResizeEvent* event) {
    QToolButton::resizeEvent(event);
    placeBadge();
}

void SyncConflictsAction::placeBadge() {
    badge_->adjustSize();
    // The hint is measured, not the current width, which the last call fixed. The minimum of 16
    // equals the height, so with the radius of 8 a single digit sits in a circle.
    const int width = qMax(16, badge_->sizeHint().width());
    badge_->setFixedWidth(width);
    // Two pixels from the top and right edges: a 22 wide badge on a 40 wide button starts at x =
    // 16. On a button too narrow for it, x stays 0.
    badge_->move(qMax(0, this->width() - width - 2), 2);
    badge_->raise();
}

}  // namespace vellumby
