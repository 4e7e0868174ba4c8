#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class QFileDialog;

namespace vellumby::file_dialog {

// Opens `dialog` (window-modal) and gives the files chosen in it: none when it was cancelled,
// or when it went before it was answered (its window closed). The dialog is deleted later.
// Its end is awaited through its own signals, set directly: a queued wake-up addressed to a
// dialog that is deleted first would be dropped, and the caller would wait for ever.
// The folder that the chosen files lie in is remembered for the next dialog (`startFolder`).
QCoro::Task<QStringList> chosenFiles(QFileDialog* dialog);

// Where a file dialog opens: the folder of the files last chosen in one of this run's dialogs
// while it is there, else the user's documents folder when there is one, else the home folder.
QString startFolder();

}  // namespace vellumby::file_dialog
