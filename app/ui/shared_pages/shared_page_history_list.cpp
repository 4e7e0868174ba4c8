/*
 * Shows the saved versions of a page as rows in a vertical scroll area, making the rows in
 * batches. The constructor builds the first batch; later scrolling leads through growNearEnd to
 * buildRows, which adds one makeRow result per version. built_ is both the number of rows made and
 * the index of the next version, so rows follow the order of versions_. A Restore button just
 * emits restoreChosen and leaves the restoring to whoever is connected.
 */
#include "ui/shared_pages/shared_page_history_list.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/date_formatter.h"
#include "widgets/buttons.h"
#include "widgets/elided_line_label.h"
#include "widgets/grow_when_scrolled.h"
#include "widgets/material_icon.h"

namespace vellumby {

SharedPageHistoryList::SharedPageHistoryList(QList<SharedPageVersion> versions,
                                             std::optional<qint64> currentVersion, bool canRestore,
                                             QWidget* parent)
    : QScrollArea(parent),
      versions_(std::move(versions)),
      currentVersion_(currentVersion),
      canRestore_(canRestore) {
    setObjectName(QStringLiteral("shared-page-history-list"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The rows fit the sheet's width; the list scrolls only up and down.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget();
    rows_ = new QVBoxLayout(list);
    rows_->setContentsMargins(0, 0, 0, 0);
    setWidget(list);
    buildRows(kBatch);
    growWhenScrolled(this, this, [this] { growNearEnd(); });
}

// `count` is a total, not an addition: with 100 versions, counts of 40, 80 and 120 leave built_ at
// 40, 80 and 100.
void SharedPageHistoryList::buildRows(qsizetype count) {
    const qsizetype end = std::min(count, versions_.size());
    for (; built_ < end; ++built_) {
        // Read before makeRow, which moves lastRestore_ on when the row gets a button; a row
        // without one leaves the tab order alone.
        QPushButton* previous = lastRestore_;
        rows_->addWidget(makeRow(versions_[built_]));
        // A row built later joins the keyboard's order after the rows before it.
        if (previous && lastRestore_ != previous) QWidget::setTabOrder(previous, lastRestore_);
    }
}

void SharedPageHistoryList::growNearEnd() {
    if (built_ >= versions_.size()) return;
    // maximum() - value() is the height still below the view: with a 600 px viewport and a maximum
    // of 2000, a value of 1400 waits and 1401 builds.
    const QScrollBar* bar = verticalScrollBar();
    // More rows once less than a screen of the list is left below the view.
    if (bar->maximum() - bar->value() >= viewport()->height()) return;
    buildRows(built_ + kBatch);
}

QWidget* SharedPageHistoryList::makeRow(const SharedPageVersion& version) {
    const bool current = currentVersion_ && *currentVersion_ == version.version;
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("shared-page-version-%1").arg(version.version));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->addWidget(
        new MaterialIcon(current ? QStringLiteral("check_circle") : QStringLiteral("history"), 24));
    auto* texts = new QVBoxLayout();
    // The date is the UTC one, so 23:30 UTC on 4 May reads 4 May even where it is already 5 May.
    const QDateTime created = version.createdAt.toUTC();
    // Beside the Restore button on a phone, the date and time wrap.
    auto* when = new QLabel(DateFormatter::formatSkeleton(created.date(), QStringLiteral("yMMMd"),
                                                          translations().locale()) +
                            QLatin1Char(' ') + DateFormatter::formatTime(created));
    when->setWordWrap(true);
    texts->addWidget(when);
    auto* by = new ElidedLineLabel(version.modifiedBy);
    theme::setTextRole(by, theme::TextRole::secondary);
    texts->addWidget(by);
    layout->addLayout(texts, 1);
    // The current version gets a label even for an editor; a reader's other rows get neither label
    // nor button.
    if (current) {
        layout->addWidget(new QLabel(i18n::tr(QStringLiteral("shared.editor.current"))));
    } else if (canRestore_) {
        auto* restore =
            makeButton(ButtonStyle::text, i18n::tr(QStringLiteral("shared.editor.restore")));
        restore->setObjectName(QStringLiteral("shared-page-restore-%1").arg(version.version));
        // Copied because `version` is a reference that the click handler, run later, must not rely
        // on.
        const qint64 number = version.version;
        connect(restore, &QPushButton::clicked, this,
                [this, number] { emit restoreChosen(number); });
        layout->addWidget(restore);
        lastRestore_ = restore;
    }
    return row;
}

}  // namespace vellumby
