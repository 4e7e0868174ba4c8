/*
 * Picks the folder a file dialog starts in and awaits the user's answer, remembering the folder of
 * an accepted choice for the next dialog.
 */
#include "data/attachments/file_dialog_choice.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include "utils/async_event.h"

namespace vellumby::file_dialog {

namespace {

// The folder of the files last chosen; empty until a dialog was answered. The UI thread's alone.
QString& lastChosenFolder() {
    static QString folder;
    return folder;
}

}  // namespace

QString startFolder() {
    const QString last = lastChosenFolder();
    // Checked each time, as the folder may have been removed since it was chosen.
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

QCoro::Task<QStringList> chosenFiles(QFileDialog* opened) {
    QPointer<QFileDialog> dialog = opened;
    AsyncEvent closed;
    QObject::connect(dialog, &QDialog::finished, dialog, [closed]() mutable { closed.set(); });
    // Ends the wait when the dialog is destroyed without finishing, for example along with its
    // parent; otherwise the coroutine would never resume. The QPointer is null then, and the
    // result is empty.
    QObject::connect(dialog, &QObject::destroyed, [closed]() mutable { closed.set(); });
    dialog->open();
    co_await closed;
    if (!dialog) co_return QStringList();
    const QStringList chosen =
        dialog->result() == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    dialog->deleteLater();
    // A cancelled dialog leaves the remembered folder as it was.
    if (!chosen.isEmpty()) lastChosenFolder() = QFileInfo(chosen.first()).absolutePath();
    co_return chosen;
}

}  // namespace vellumby::file_dialog
