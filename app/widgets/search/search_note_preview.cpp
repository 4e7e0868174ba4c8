#include "widgets/search/search_note_preview.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/journal/note_widget.h"
#include "widgets/page_search_highlight.h"

namespace vellumby {

namespace {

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
    params.onChanged = [](Note) {};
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
    setObjectName(QStringLiteral("search-note-preview-") + note_.id);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    view_ = new NoteWidget(readOnlyParams(note_, keywords_, attachmentUi_), this);
    column->addWidget(view_);
}

void SearchNotePreview::setNote(JournalNoteRecord note, QStringList keywords) {
    note_ = std::move(note);
    keywords_ = std::move(keywords);
    view_->setParams(readOnlyParams(note_, keywords_, attachmentUi_));
}

std::optional<QRect> SearchNotePreview::firstHitRect() const {
    // The note's text stands in labels; the first one that holds a search word gives the place,
    // laid out as the label lays out its rich text.
    for (QLabel* label : view_->findChildren<QLabel*>()) {
        if (label->isHidden() || label->text().isEmpty()) continue;
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        if (label->textFormat() == Qt::PlainText) {
            document.setPlainText(label->text());
        } else {
            document.setHtml(label->text());
        }
        document.setTextWidth(label->contentsRect().width());
        const QList<TextRange> matches = pageSearchMatches(document.toPlainText(), keywords_);
        if (matches.isEmpty()) continue;
        const QTextBlock block = document.findBlock(matches.first().start);
        const QTextLayout* text = block.layout();
        if (!text) continue;
        const QTextLine line = text->lineForTextPosition(matches.first().start - block.position());
        if (!line.isValid()) continue;
        const QRectF box = document.documentLayout()->blockBoundingRect(block);
        const QPoint at =
            label->contentsRect().topLeft() +
            QPoint(int(box.left() + line.cursorToX(matches.first().start - block.position())),
                   int(box.top() + line.y()));
        return QRect(label->mapTo(this, at), QSize(1, int(line.height())));
    }
    return std::nullopt;
}

}  // namespace vellumby
