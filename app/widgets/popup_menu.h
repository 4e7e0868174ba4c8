#pragma once

#include <QCoro/QCoroTask>
#include <QPoint>
#include <QPointer>

class QAction;
class QMenu;

namespace vellumby {

// Shows `menu` at `globalPosition` with popup() (never exec()) and completes with the action
// the user chose, or none when the menu closed without a choice. The pointer is empty when
// the action is gone by the time the caller resumes.
QCoro::Task<QPointer<QAction>> choose(QMenu* menu, QPoint globalPosition);

}  // namespace vellumby
