#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

class QFileDialog;

namespace vellumby::file_dialog {

// Opens `dialog` (window-modal) and gives the files chosen in it: none when it was cancelled,
// or when it went before it was answered (its window closed). The dialog is deleted later.
// Its end is awaited through its own signals, set directly: a queued wake-up addressed to a
// dialog that is deleted first would be dropped, and the caller would wait for ever.
QCoro::Task<QStringList> chosenFiles(QFileDialog* dialog);

}  // namespace vellumby::file_dialog
