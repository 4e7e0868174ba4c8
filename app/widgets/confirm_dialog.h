#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace vellumby {

// Asks before a destructive step — every delete of the app asks through it: a dialog over the
// window of `context` ("confirm-dialog", or `name` when given) with `title`, `message`,
// "common.cancel" ("confirm-cancel", no) and a filled default `actionLabel` ("confirm-delete",
// yes; "common.delete" when empty). Enter answers yes; Esc, a click beside the card or any
// other close answers no.
QCoro::Task<bool> confirm(QWidget* context, QString message, QString title,
                          QString actionLabel = {}, QString name = {});

}  // namespace vellumby
