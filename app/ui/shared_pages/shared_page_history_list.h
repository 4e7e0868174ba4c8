#pragma once

#include <QList>
#include <QScrollArea>
#include <optional>

#include "domain/entities/shared_page_records.h"

class QPushButton;
class QVBoxLayout;

namespace vellumby {

// The versions of a shared page in its history sheet, in the order given: one row per version
// (an icon, the date and time it was saved, the account that saved it, and "current" or, for
// an editor, a Restore button). A long history gets its rows a batch at a time as the view nears
// the end of those built, so a page saved over a hundred thousand times opens its history as
// quickly as one saved a few times.
//
// Element keys: "shared-page-version-<version>" for a row, "shared-page-restore-<version>" for
// its Restore button.
class SharedPageHistoryList : public QScrollArea {
    Q_OBJECT
public:
    // The rows built at first, and at a time as the view nears their end.
    static constexpr int kBatch = 40;

    SharedPageHistoryList(QList<SharedPageVersion> versions, std::optional<qint64> currentVersion,
                          bool canRestore, QWidget* parent = nullptr);

    // How many of the versions have rows now.
    qsizetype builtRows() const { return built_; }

signals:
    // The Restore button of `version` was pressed.
    void restoreChosen(qint64 version);

private:
    // Builds rows up to the first `count` versions.
    void buildRows(qsizetype count);
    // Builds the next batch when the end of the rows built is near the view.
    void growNearEnd();
    QWidget* makeRow(const SharedPageVersion& version);

    QList<SharedPageVersion> versions_;
    std::optional<qint64> currentVersion_;
    bool canRestore_;
    QVBoxLayout* rows_;
    qsizetype built_ = 0;
    // The last Restore button built: the next one follows it in the keyboard's order.
    QPushButton* lastRestore_ = nullptr;
};

}  // namespace vellumby
