#pragma once

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QList>
#include <QString>
#include <functional>

#include "models/attachment.h"
#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/unsaved_text.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace vellumby {

class FlowLayout;
class GrowingTextEdit;
class MaterialIcon;
class Spinner;

struct QuickNoteComposerParams {
    // The line above the input naming the day the note goes to.
    QString dateLabel{};
    QString hintText{};
    // The trimmed text (empty when files are pending) and the pending files; completes when
    // saved, fails after the host told the user.
    std::function<QCoro::Task<void>(QString text, QList<PendingAttachment> files)> onSubmit{};
    // Makes the date line a button.
    std::function<void()> onDateTap{};
    // None hides the attach button.
    AttachmentSource onPickAttachments{};
    // None makes paste insert text only.
    AttachmentSource onPasteImage{};
    std::function<void(QList<RejectedAttachment>)> onRejected{};
    // A composer that can be put away: Esc anywhere in it calls this (none: Esc passes on).
    std::function<void()> onCancel{};
    QString attachTooltip{};
    QString inputKey{};
    QString submitKey{};
    bool autofocus = false;
};

// The multi-line input of a journal note with its pending files: the date line
// ("quick_note_date"), the input (Enter breaks the line; Ctrl+Enter or Meta+Enter submits;
// Ctrl+V or Meta+V pastes a clipboard image as a file, else the clipboard's text), the chips
// of the pending files ("quick_note_attachment_<name>"), the attach button
// ("quick_note_attach") and the submit button; Esc puts it away when the host allows. It stores
// nothing itself: the host's submit gets the text and the files; the text and the files are cleared
// once it succeeded.
class QuickNoteComposer : public QFrame, public UnsavedTextHolder {
    Q_OBJECT
public:
    static constexpr int kMinCardHeight = 154;

    explicit QuickNoteComposer(QuickNoteComposerParams params, QWidget* parent = nullptr);

    // A rebuild by the host: the text and the files stay.
    void setParams(QuickNoteComposerParams params);

    GrowingTextEdit* input() const { return input_; }
    const QList<PendingAttachment>& attachments() const { return attachments_; }
    bool isSubmitting() const { return submitting_; }
    bool canSubmit() const;

    QCoro::Task<void> submit();
    // A draft left in a shown composer is submitted; a submit under way is waited for.
    QCoro::Task<void> saveUnsavedText() override;
    bool holdsUnsavedText() const override;
    QCoro::Task<void> pickAttachments();
    QCoro::Task<void> pasteFromClipboard();
    void removeAttachment(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void pastePlainText();
    qint64 attachmentBytes() const;
    void render();
    void renderChips();

    QuickNoteComposerParams params_;
    QList<PendingAttachment> attachments_;
    bool submitting_ = false;
    RunningSave submitRunning_;
    bool picking_ = false;
    bool pasting_ = false;
    bool focusedOnce_ = false;

    QPushButton* date_;
    QLabel* dateText_;
    MaterialIcon* dateIcon_;
    QFrame* card_;
    GrowingTextEdit* input_;
    QWidget* chips_;
    FlowLayout* chipLayout_;
    QToolButton* attach_;
    Spinner* attachProgress_;
    QToolButton* submit_;
    Spinner* submitProgress_;
};

}  // namespace vellumby
