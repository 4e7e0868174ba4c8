#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace vellumby {

class PagesViewModel;

// Follows a wiki link: selects the page with that title, or, after a confirmation, creates
// it (which selects it too). True when a page was opened or created; false when the user
// declined, `context` is gone, or something failed (shown in a snack bar).
QCoro::Task<bool> openWikiPage(QWidget* context, PagesViewModel* model, QString title);

}  // namespace vellumby
