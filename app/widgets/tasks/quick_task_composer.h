#pragma once

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QTextDocument>
#include <functional>
#include <optional>

#include "widgets/unsaved_text.h"

class QToolButton;
class QVariantAnimation;

namespace vellumby {

class ElidedLabel;
class GrowingTextEdit;
class MaterialIcon;
class Spinner;

// What the tasks tab hands the quick task composer, again whenever its reading of the text
// changes.
struct QuickTaskComposerParams {
    QString hintText{};
    // The preview's one line: the assistant's reading of the text, or its progress or failure.
    QString scheduleLabel{};
    QString parametersLabel{};
    // Saves the trimmed text; completes when saved, fails after the tab told the user.
    std::function<QCoro::Task<void>(QString text)> onSubmit{};
    // Opens the full editor for the trimmed text (not awaited).
    std::function<void(QString text)> onOpenParameters{};
    // The field's text, owned by the tab (which also listens to it).
    QPointer<QTextDocument> controller{};
    bool scheduleBusy = false;
    bool scheduleFailed = false;
    bool scheduleFound = false;
    // False while a reading of the current text is awaited.
    bool submitAllowed = true;
    // The assistant's explanation, the preview's tool tip.
    std::optional<QString> scheduleEvidence{};
};

// The preview of how the assistant reads the typed text ("quick_task_schedule_preview"):
// progress ("quick_task_schedule_progress") while busy, else an icon for failed, found or
// nothing found, then the label in the matching colour; a new label fades in.
class SemanticSchedulePreview : public QFrame {
    Q_OBJECT
public:
    explicit SemanticSchedulePreview(QWidget* parent = nullptr);

    void setState(const QString& label, const std::optional<QString>& evidence, bool busy,
                  bool found, bool failed);
    QString label() const { return label_; }
    QColor accent() const;
    // The icon shown when not busy ("error_outline", "auto_awesome" or "inbox").
    QString iconName() const;

protected:
    // Over a label cut short: the whole label (and the assistant's explanation) as the tool tip.
    bool event(QEvent* event) override;

private:
    QString label_;
    bool busy_ = false;
    bool found_ = false;
    bool failed_ = false;
    Spinner* progress_;
    MaterialIcon* icon_;
    ElidedLabel* text_;
    QVariantAnimation* fade_;
};

// The one-line task capture above the day's agenda ("quick_task_composer"). Typing into the
// field ("quick_task_input") and pressing Enter (or Ctrl+Enter, Meta+Enter) submits the
// trimmed text through the tab; while the field has the focus the panel grows to show the
// controls row ("quick_task_controls"): the assistant's reading, the parameters button
// ("quick_task_parameters") that opens the full editor, and the submit button
// ("quick_task_submit"). The composer owns no data: the text, the reading and both actions
// come from the tab.
class QuickTaskComposer : public QFrame, public UnsavedTextHolder {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 220;
    // The controls row width from which the parameters button shows its label.
    static constexpr int kLabelledParametersMinWidth = 350;

    explicit QuickTaskComposer(QuickTaskComposerParams params, QWidget* parent = nullptr);
    ~QuickTaskComposer() override;

    // A rebuild by the tab.
    void setParams(QuickTaskComposerParams params);

    bool isExpanded() const { return expanded_; }
    bool isSubmitting() const { return submitting_; }
    bool hasText() const { return hasText_; }
    // Whether submitting is possible now: no submit running, allowed by the tab, text typed.
    bool canSubmit() const;
    GrowingTextEdit* field() const { return field_; }
    SemanticSchedulePreview* preview() const { return preview_; }

    // Submits the trimmed text when possible; the text is cleared only once it was saved.
    QCoro::Task<void> submit();
    // A draft left in a shown composer is submitted.
    QCoro::Task<void> saveUnsavedText() override;
    bool holdsUnsavedText() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void attachController(QTextDocument* controller);
    void detachController();
    void onTextChanged();
    void setExpanded(bool expanded);
    void render();
    void animateHeight();
    void updateParametersButton();

    QuickTaskComposerParams params_;
    QPointer<QTextDocument> controller_;
    bool hasText_ = false;
    bool submitting_ = false;
    bool expanded_ = false;

    GrowingTextEdit* field_;
    QWidget* controls_;
    SemanticSchedulePreview* preview_;
    QToolButton* parameters_;
    QToolButton* submit_;
    Spinner* submitProgress_;
    QVariantAnimation* heightAnimation_;
};

}  // namespace vellumby
