#pragma once

#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

#include "domain/entities/journal_records.h"

namespace vellumby {

class AttachmentUiAdapter;
class NoteWidget;

// One journal entry in a search result: the note view in its read-only form, with the search
// words highlighted and the entry's attachments. It takes no input of its own.
class SearchNotePreview : public QWidget {
    Q_OBJECT
public:
    SearchNotePreview(JournalNoteRecord note, QStringList keywords,
                      std::shared_ptr<AttachmentUiAdapter> attachmentUi, QWidget* parent = nullptr);

    // Shows `note` with `keywords` in place of what it shows now.
    void setNote(JournalNoteRecord note, QStringList keywords);
    const JournalNoteRecord& note() const { return note_; }
    NoteWidget* noteView() const { return view_; }

    // Where the first search word stands in this preview's coordinates (none without one).
    std::optional<QRect> firstHitRect() const;

private:
    JournalNoteRecord note_;
    QStringList keywords_;
    std::shared_ptr<AttachmentUiAdapter> attachmentUi_;
    NoteWidget* view_;
};

}  // namespace vellumby
