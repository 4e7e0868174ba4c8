#pragma once

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "domain/entities/category_record.h"
#include "domain/entities/repository_enums.h"
#include "models/note.h"
#include "widgets/journal/note_text.h"
#include "widgets/tasks/growing_text_edit.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace vellumby {

class AttachmentInlineList;
class AttachmentInput;
class AttachmentManagerWidget;
class AttachmentUiAdapter;
class WrappedTextView;

// What the host gives a note view, again on every rebuild.
struct NoteWidgetParams {
    Note note{QString(), QDateTime(), QString(), false};
    std::optional<RepositoryTaskStatus> taskStatus{};
    std::optional<CategoryRecord> category{};
    std::optional<QDate> scheduledDate{};
    std::optional<QString> scheduledLocalTime{};
    std::optional<QString> utcOffset{};
    // Without its "@".
    std::optional<QString> recurrenceRule{};
    // Receives the note as its editing started (what the user changed) and the edited note;
    // the host saves it. Leaving editing calls the one of the params that editing started
    // with, whatever rebuilds came meanwhile.
    std::function<void(Note shown, Note edited)> onChanged{};
    std::optional<QStringList> highlightKeywords{};
    // None disables the checkbox.
    std::function<void(bool)> onToggle{};
    std::function<void()> onConvertToTask{};
    std::function<void()> onConvertToNote{};
    // None shows page links as plain text.
    std::function<void(QString)> onOpenWikiLink{};
    std::function<QCoro::Task<bool>(QString)> pageExists{};
    std::shared_ptr<AttachmentUiAdapter> attachmentUi{};
    std::shared_ptr<AttachmentInput> attachmentInput{};
    // The preview form: no editing, no menus, no panel.
    bool readOnly = false;
    // The note's text is an edit that was not stored: leaving editing hands it on again,
    // changed or not.
    bool unsaved = false;
};

// A page link's stretch of a note field's text, with the tip shown over it.
struct NoteFieldLink {
    int start = 0;
    int length = 0;
    QString tooltip{};
};

// The field of a plain note: read-only rich text until a short press edits it. It tells a
// press that qualifies as a tap (at most 220 ms, at most 6 pixels of movement, the primary
// button), Return, Enter or F2 while it is read-only and has the keyboard (the keyboard's way
// to edit), and when it loses the focus. While read-only, Tab goes from the field through its
// links (each selected in turn) before it leaves, Shift+Tab back the same way, and Return or
// Enter on a link tells it as a tap on the link would.
class NoteField : public GrowingTextEdit {
    Q_OBJECT
public:
    static constexpr int kTapMaxMs = 220;
    static constexpr int kTapSlop = 6;

    explicit NoteField(QWidget* parent = nullptr);

    void setLinks(QList<NoteFieldLink> links);
    // The link that the keyboard is on (the one selected), or -1.
    int focusedLink() const;
    // Puts the keyboard on the link at `index` (-1: on the field itself).
    void focusLink(int index);

signals:
    // A qualifying tap at this text position.
    void tapped(int position);
    // Return or Enter on the link that starts at this text position.
    void linkChosen(int position);
    void editRequested();
    void focusLost();
    void submitRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent* event) override;

private:
    QList<NoteFieldLink> links_;
    std::optional<ulong> downAt_;
    QPoint downPosition_;
    bool tapCancelled_ = false;
};

// A circular checkbox.
class RoundCheckBox : public QAbstractButton {
    Q_OBJECT
public:
    explicit RoundCheckBox(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(28, 28); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One journal entry. A plain note shows its text with the "NOW" marker, search keywords and
// page links ("[[title]]", coloured by whether the page exists, a tap opens it), a menu
// (attachments panel, turn into a task) and its attachments; a short tap edits it in place and
// leaving the field hands a changed text to the host. A task shows a category stripe, a round
// checkbox (a repeat mark for a repeating task), its text and its date, time and rule, with a
// menu to turn it into a note. The
// read-only form (search previews) shows the text and the attachments alone.
class NoteWidget : public QFrame {
    Q_OBJECT
public:
    explicit NoteWidget(NoteWidgetParams params, QWidget* parent = nullptr);
    ~NoteWidget() override;

    // A rebuild by the host.
    void setParams(NoteWidgetParams params);
    const NoteWidgetParams& params() const { return params_; }

    bool isEditing() const { return editing_; }
    bool showsAttachments() const { return bool(panel_); }
    // Whether the note's inline list holds attachments (a list that scrolls away keeps them).
    bool hasAttachments() const;
    NoteField* field() const { return field_; }
    // What the field shows while not editing.
    const NoteRendering& rendering() const { return rendering_; }
    // The colour of a page link: grey before the answer, blue when the page exists, red when not.
    QColor linkColour(const QString& title) const;
    // The line of date, time and offset under a task, and its rule; empty without.
    QString taskDateText() const;
    QString taskRuleText() const;

    void enterEditing();
    void leaveEditing(const QString& text);
    void toggleAttachments();

private:
    void build();
    void buildTask();
    void buildPlain();
    void buildReadOnly();
    void renderDisplay();
    void updateTrailing();
    void onTapped(int position);
    QCoro::Task<void> checkPages(QString text);
    QCoro::Task<void> showNoteMenu();
    QCoro::Task<void> showTaskMenu();
    QString keywordHtml(const QString& text) const;
    QStringList keywords() const;
    bool isTask() const { return params_.note.isTask(); }

    NoteWidgetParams params_;
    // The params as editing started: a rebuild while the user types (a pull) changes the note
    // shown, not the text the user is editing.
    std::optional<NoteWidgetParams> editingFrom_;
    bool builtAsTask_ = false;
    bool builtReadOnly_ = false;
    bool editing_ = false;
    bool checkingPages_ = false;
    QHash<QString, bool> pageExistence_;
    NoteRendering rendering_;

    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
    NoteField* field_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QToolButton* saveButton_ = nullptr;
    AttachmentInlineList* attachments_ = nullptr;
    QPointer<AttachmentManagerWidget> panel_;
    // The task row.
    RoundCheckBox* check_ = nullptr;
    // In place of the checkbox for a repeating task, which is never marked done.
    QWidget* repeatMark_ = nullptr;
    WrappedTextView* taskText_ = nullptr;
    QLabel* taskDate_ = nullptr;
    QLabel* taskRule_ = nullptr;
    QWidget* taskInfo_ = nullptr;
    QFrame* stripe_ = nullptr;
    WrappedTextView* readOnlyText_ = nullptr;
};

}  // namespace vellumby
