/*
 * Resolves a wiki link in up to two tries: it first asks the model for an existing page, and adds
 * one only after the user agrees in a dialog. Each wait can outlive the widget or the model, so
 * both are held in QPointers and tested again before use.
 */
#include "ui/pages/open_wiki_page.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"
#include "ui/pages/pages_view_model.h"
#include "widgets/dialog.h"
#include "widgets/snack_bar.h"

namespace vellumby {

namespace {

QCoro::Task<bool> askToCreate(QWidget* context, QString title) {
    auto* dialog =
        new Dialog(context, i18n::tr(QStringLiteral("home.knowledge_base_page.pages.create")));
    dialog->setObjectName(QStringLiteral("wiki-create-dialog"));
    auto* label = new QLabel(title);
    label->setWordWrap(true);
    // Plain text keeps a title that contains markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    dialog->body()->addWidget(label);
    dialog->addButton(i18n::tr(QStringLiteral("common.cancel")), false);
    dialog->addButton(i18n::tr(QStringLiteral("home.knowledge_base_page.pages.new_page.create")),
                      true, ButtonStyle::filled, true);
    const QVariant answer = co_await dialog->run();
    // An invalid answer, one with no button's value, counts as declining.
    co_return answer.isValid() && answer.toBool();
}

}  // namespace

QCoro::Task<bool> openWikiPage(QWidget* context, PagesViewModel* model, QString title) {
    QPointer<QWidget> shown(context);
    QPointer<PagesViewModel> pages(model);
    try {
        if (co_await model->openExistingPage(title)) co_return true;
        if (!shown || !pages) co_return false;
        const bool create = co_await askToCreate(context, title);
        if (!create || !shown || !pages) co_return false;
        // Looks again, because the page may have appeared while the dialog was open.
        if (!co_await model->openExistingPage(title)) {
            if (!pages) co_return false;
            co_await model->addPage(title);
        }
        co_return true;
    } catch (const std::exception&) {
    }
    // Reached only after a caught exception.
    if (shown) {
        showSnackBar(shown, {userFacingErrorForCode(std::nullopt, {.retryable = true}).message()});
    }
    co_return false;
}

}  // namespace vellumby
