#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

#include "ui/pages/pages_view_model.h"
#include "widgets/dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vellumby {

class Spinner;

// The translated message of a title problem.
QString pageTitleProblemMessage(PageTitleProblem problem);

// Asks for a page title: the field ("page-title-input") with the explanation under it,
// "common.cancel" and the submit button ("page-title-submit"). Submitting awaits the action
// with the text as typed; the dialog closes when it completes and shows its failure under the
// field otherwise (a title problem by its message, anything else as the generic failure).
class PageTitleDialog : public Dialog {
    Q_OBJECT
public:
    using Submit = std::function<QCoro::Task<void>(QString title)>;

    PageTitleDialog(QWidget* context, const QString& title, const QString& submitLabel,
                    const QString& initialText, Submit submit);

    QLineEdit* field() const { return field_; }
    bool isBusy() const { return busy_; }
    // The error shown under the field, or an empty text.
    QString errorText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> submitTyped();
    void setBusy(bool busy);
    void setError(const QString& message);

    Submit submit_;
    QLineEdit* field_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* submitButton_;
    Spinner* spinner_;
    QString submitLabel_;
    bool busy_ = false;
    bool focused_ = false;
};

// Opens a PageTitleDialog and completes when it closes (with or without a submitted title).
QCoro::Task<void> showPageTitleDialog(QWidget* context, QString title, QString submitLabel,
                                      QString initialText, PageTitleDialog::Submit submit);

}  // namespace vellumby
