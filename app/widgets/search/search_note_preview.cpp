/*
 * Shows one journal record through the note view in its read-only form and finds where the first
 * search word stands in it. The constructor and `setNote` both turn the stored record and keywords
 * into view parameters with the same helper, so a first showing and an update cannot differ.
 * `firstHitRect` reads the laid-out text views, so its answer fits the size the preview has when
 * asked.
 */
#include "widgets/search/search_note_preview.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/journal/note_widget.h"
#include "widgets/page_search_highlight.h"
#include "widgets/wrapped_text_view.h"

namespace vellumby {

namespace {

// Copies the record's fields into the parameters; the note counts as a task when the record has a
// task status.
NoteWidgetParams readOnlyParams(const JournalNoteRecord& record, const QStringList& keywords,
                                std::shared_ptr<AttachmentUiAdapter> attachmentUi) {
    NoteWidgetParams params;
    params.note =
        Note(record.rawContent, record.createdAt, record.id, record.taskStatus.has_value());
    params.taskStatus = record.taskStatus;
    params.category = record.category;
    params.scheduledDate = record.scheduledDate;
    params.scheduledLocalTime = record.scheduledLocalTime;
    params.utcOffset = record.utcOffset;
    params.recurrenceRule = record.recurrenceRule;
    // Does nothing, so a change reported by the view would go nowhere.
    params.onChanged = [](Note, Note) {};
    params.highlightKeywords = keywords;
    params.attachmentUi = std::move(attachmentUi);
    params.readOnly = true;
    return params;
}

}  // namespace

SearchNotePreview::SearchNotePreview(JournalNoteRecord note, QStringList keywords,
                                     std::shared_ptr<AttachmentUiAdapter> attachmentUi,
                                     QWidget* parent)
    : QWidget(parent),
      note_(std::move(note)),
      keywords_(std::move(keywords)),
      attachmentUi_(std::move(attachmentUi)) {
    // Set once from the first note's id and left alone by `setNote`; `SearchResultContent` reuses
    // a preview only for a note with the same id.
    setObjectName(QStringLiteral("search-note-preview-") + note_.id);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    view_ = new NoteWidget(readOnlyParams(note_, keywords_, attachmentUi_), this);
    column->addWidget(view_);
}

// Keeps the same view widget and hands it new parameters; the attachment adapter stays the one
// given at construction.
void SearchNotePreview::setNote(JournalNoteRecord note, QStringList keywords) {
    note_ = std::move(note);
    keywords_ = std::move(keywords);
    view_->setParams(readOnlyParams(note_, keywords_, attachmentUi_));
}

std::optional<QRect> SearchNotePreview::firstHitRect() const {
    // The note's text stands in text views; the first one that holds a search word gives the
    // place, where its own layout put the word.
    for (WrappedTextView* text : view_->findChildren<WrappedTextView*>()) {
        if (text->isHidden() || text->document()->isEmpty()) continue;
        const QList<TextRange> matches =
            pageSearchMatches(text->document()->toPlainText(), keywords_);
        if (matches.isEmpty()) continue;
        // A cursor of its own, so that the view's cursor and selection are not moved.
        QTextCursor cursor(text->document());
        cursor.setPosition(matches.first().start);
        const QRect caret = text->cursorRect(cursor);
        // The caret rectangle is in viewport coordinates, so it is mapped from the viewport, not
        // from the text view. It marks the start of the word, 1 px wide and as high as its line.
        return QRect(text->viewport()->mapTo(this, caret.topLeft()), QSize(1, caret.height()));
    }
    return std::nullopt;
}

}  // namespace vellumby
