/*
 * Builds a modal dialog from a wrapped message and two buttons, suspends until a button or a
 * dismissal closes it, and reduces the answer to a bool.
 */
#include "widgets/confirm_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/dialog.h"

namespace vellumby {

QCoro::Task<bool> confirm(QWidget* context, QString message, QString title, QString actionLabel,
                          QString name) {
    // Not deleted here: run() schedules the dialog's deletion once the answer is in.
    auto* dialog = new Dialog(context, title);
    dialog->setObjectName(name.isEmpty() ? QStringLiteral("confirm-dialog") : name);
    auto* text = new QLabel(message, dialog->card());
    text->setObjectName(QStringLiteral("confirm-message"));
    text->setWordWrap(true);
    theme::setTextRole(text, theme::TextRole::secondary);
    dialog->body()->addWidget(text);
    dialog->addButton(i18n::tr(QStringLiteral("common.cancel")), false)
        ->setObjectName(QStringLiteral("confirm-cancel"));
    if (actionLabel.isEmpty()) actionLabel = i18n::tr(QStringLiteral("common.delete"));
    dialog->addButton(actionLabel, true, ButtonStyle::filled, true)
        ->setObjectName(QStringLiteral("confirm-delete"));
    // A dismissal yields an empty QVariant, which toBool() reads as false, so only the action
    // button confirms.
    const QVariant answer = co_await dialog->run();
    co_return answer.toBool();
}

}  // namespace vellumby
