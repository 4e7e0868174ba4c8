#pragma once

#include <QCoro/QCoroTask>
#include <QIcon>
#include <QPoint>
#include <QString>

class QAction;
class QMenu;

namespace vellumby {

// Adds an entry to a pop-up menu shown with `choose`: choosing it answers `key`.
QAction* addChoice(QMenu* menu, const QString& key, const QString& text,
                   const QIcon& icon = QIcon());

// Where `menu` opens for `globalPosition`: moved as little as needed to lie inside the window
// of its parent when it fits there (a menu opened at a button by the window's edge would reach
// past it), else left where it is for Qt to keep on the screen.
QPoint insideWindow(QMenu* menu, QPoint globalPosition);

// Shows `menu` at `globalPosition` (moved inside its window) with popup() (never exec()) and
// completes with the key of the entry the user chose, or an empty string when the menu closed
// without a choice. The key is copied the moment the entry is chosen, so a menu that deletes itself
// on close (and its entries with it) still answers. The menu is deleted (later) once it has
// answered.
QCoro::Task<QString> choose(QMenu* menu, QPoint globalPosition);

}  // namespace vellumby
