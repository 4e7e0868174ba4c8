#include "data/attachments/file_dialog_choice.h"

#include <QFileDialog>
#include <QPointer>

#include "utils/async_event.h"

namespace vellumby::file_dialog {

QCoro::Task<QStringList> chosenFiles(QFileDialog* opened) {
    QPointer<QFileDialog> dialog = opened;
    AsyncEvent closed;
    QObject::connect(dialog, &QDialog::finished, dialog, [closed]() mutable { closed.set(); });
    QObject::connect(dialog, &QObject::destroyed, [closed]() mutable { closed.set(); });
    dialog->open();
    co_await closed;
    if (!dialog) co_return QStringList();
    const QStringList chosen =
        dialog->result() == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    dialog->deleteLater();
    co_return chosen;
}

}  // namespace vellumby::file_dialog
