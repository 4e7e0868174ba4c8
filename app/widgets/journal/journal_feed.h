#pragma once

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "domain/entities/journal_records.h"
#include "models/attachment.h"
#include "ui/tasks/category_lookup.h"
#include "utils/async_event.h"
#include "utils/clock.h"
#include "widgets/journal/note_widget.h"
#include "widgets/unsaved_text.h"

class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

namespace vellumby {

class AttachmentInput;
class AttachmentUiAdapter;
class JournalViewModel;
class NoteWidget;
class QuickNoteComposer;
class Spinner;

// The heading of one journal day ("journal_date_today" or "journal_date_other"): 20 px, 17
// when compact, semi-bold; today's in the accent colour, others halfway between the text and
// the accent.
class JournalDateHeader : public QLabel {
    Q_OBJECT
public:
    JournalDateHeader(const QString& label, bool isToday, bool compact, QWidget* parent = nullptr);
    void set(const QString& label, bool isToday, bool compact);
    QColor colour() const;

private:
    bool isToday_ = false;
};

// The lookup the feed hands the task editor: the records in their order, each with its index
// as order and "#4CAF50" when it has no colour.
CategoryLookup journalCategoryLookup(const QList<CategoryRecord>& records);

// What the knowledge-base tab gives the journal feed.
struct JournalFeedParams {
    JournalViewModel* viewModel = nullptr;
    std::shared_ptr<AttachmentUiAdapter> attachmentUi{};
    std::shared_ptr<AttachmentInput> attachmentInput{};
    // An online account's synchronization; none in a local profile.
    std::function<QCoro::Task<void>()> refreshOnline{};
    std::function<void(QString)> onOpenWikiLink{};
    std::function<QCoro::Task<bool>(QString)> pageExists{};
    // Decides today (the system clock when not given).
    std::shared_ptr<const Clock> clock{};
    // Called once, when the days of the view model's first list that are in the view have
    // their notes built (they show in the next frame); with no days, when the list came.
    std::function<void()> onFirstDaysBuilt{};
};

class JournalDayBlock;
class QuickNoteComposer;

// The journal mode of the knowledge-base tab ("journal-feed"): the quick note composer for the
// selected day, then one block per journal day ("journal-day-<id>") with its notes and tasks,
// newest first. Older days load as the end comes near; a day's menu adds a note to it; notes
// are edited in place, tasks ticked, notes and tasks turned into each other; a revealed search
// hit is scrolled to and its note tinted. Everything is drawn from the view model, again on
// each of its changes. A day's notes are built only while the day is near the view, and a day
// far from it (after a window widened by years) has no block at all, so a long journal keeps
// few widgets. F5 refreshes it; a note emptied by an edit is deleted only after
// the user confirms.
class JournalRepositoryView : public QWidget, public UnsavedTextHolder {
    Q_OBJECT
public:
    static constexpr int kLoadMoreWithin = 600;

    explicit JournalRepositoryView(JournalFeedParams params, QWidget* parent = nullptr);
    ~JournalRepositoryView() override;

    // Another view model (it is started; the old one is neither stopped nor disposed).
    void setViewModel(JournalViewModel* viewModel);
    QScrollArea* scrollArea() const { return scroll_; }
    // The side and top margins of the feed's content at the current width.
    QMargins contentMargins() const;
    QuickNoteComposer* composer() const { return composer_; }
    JournalDayBlock* dayBlock(const QString& documentId) const { return blocks_.value(documentId); }
    const std::optional<QString>& composerDayId() const { return composerDayId_; }
    // Day blocks whose notes are built.
    int builtDays() const;
    // Whether the feed still waits for its first frame: it builds no notes before it.
    bool waitsForFirstFrame() const { return !firstFrameDrawn_; }

    // Restarts the view model, then synchronizes in an account; a failure of that shows in the
    // error row.
    QCoro::Task<void> refresh();
    void openDayComposer(const QString& documentId);
    void closeDayComposer();
    // Ends the editing of a note being edited (its text is saved as on leaving the field)
    // and completes when every edit of a note handed to the view model has ended and the edits
    // that failed before have been tried once more. The composers save their own drafts.
    QCoro::Task<void> saveUnsavedText() override;
    bool holdsUnsavedText() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class JournalDayBlock;

    void render();
    void renderHeader();
    // Gives blocks to the days in the view and within its reach, the searched day, the days
    // in use and, when only a page or so of days came, to all the new days; the other days stand
    // in gaps of about their height (exactly that of a day whose notes are not built). With
    // `refresh` the blocks kept are drawn again from their days.
    void reconcileDays(bool refresh = true);
    // The height of a day without its notes built.
    int roughHeight(const JournalDayRecord& day) const;
    // Makes the blocks of the days of the gaps that the view comes near.
    void fillGapsNearView();
    // Lays out the feed's content now and gives the scroll area its new height.
    void settleContent();
    // How many of `days` get their blocks at once: all, except on the first fill of a feed on
    // screen, where the days beyond the view and its reach wait for the next frame (a stand-in
    // of about their height keeps the scroll range).
    int daysBuiltNow(const QList<JournalDayRecord>& days) const;
    // Builds the blocks of the days that waited for the next frame.
    void buildWaitingDays();
    struct DaySpan {
        JournalDayBlock* block;
        int top;
        int bottom;
    };
    struct ItemSpan {
        QWidget* widget;
        int top;
        int bottom;
    };
    // Where the layout puts the days' blocks and gaps, in the content.
    QList<ItemSpan> itemSpans() const;
    QList<DaySpan> daySpans() const;
    // Builds the days in the view at once and those within reach after the next frame, one
    // at a time (the nearest one when `ahead`); lets far ones go.
    void buildVisibleDays();
    void buildDays(bool ahead);
    void buildDaysNow(bool ahead);
    // Makes `change` to the days, then scrolls so that the first day in the view is where it
    // was on screen.
    void keepingView(const std::function<void()>& change);
    // Builds the days around the view (and the days that wait) after the next frame.
    void postBuildAhead();
    void checkNearEnd();
    // Puts the days' Tab stops after the composer in the order shown: each day's menu, its
    // composer, then its notes top down. Widgets made later (a day's notes built as it comes
    // near, a new note) would otherwise join the end of the window's focus chain. Asked for
    // on each change, done once after them.
    void orderTabStops();
    void followSearchTarget();
    QCoro::Task<void> scrollToTarget(int token);
    QString selectedDateLabel() const;
    QDate today() const;
    // Looks again at the day at the next local midnight (and at least every few minutes: a
    // machine that slept over midnight wakes up late).
    void watchForNextDay();
    // A new day came: the selection that was today follows it, and the headings are drawn
    // again ("Today" moves on).
    void followNewDay();
    QCoro::Task<void> pickDate();
    QCoro::Task<void> submitQuickNote(QString text, QList<PendingAttachment> files);
    QCoro::Task<void> submitDayNote(QString documentId, QDate date, QString text);
    void showFailure();
    // Shows the stored text of a note again (an emptied note whose delete was not confirmed).
    void restoreNote(const QString& noteId);
    void reportRejected(const QList<RejectedAttachment>& rejected);
    QCoro::Task<void> saveEdit(JournalNoteRecord record, QString content);
    QCoro::Task<void> toggleTask(QString id, bool completed);
    QCoro::Task<void> convertToNote(QString id);
    QCoro::Task<void> convertToTask(JournalNoteRecord record, QDate dayDate);
    NoteWidgetParams noteParams(const JournalDayRecord& day, const JournalNoteRecord& record);

    JournalFeedParams params_;
    QPointer<JournalViewModel> viewModel_;
    std::exception_ptr refreshError_;
    std::optional<QString> lastTargetSignature_;
    int scrollToken_ = 0;
    bool aheadPosted_ = false;
    bool tabOrderPosted_ = false;
    // Set while the first fill's days beyond the view wait for the next frame.
    bool daysWaiting_ = false;
    // The feed's first frame comes first (the composer, the days' headings); the notes of the
    // days in the view are built right after it is drawn.
    bool firstFrameAwaited_ = false;
    bool firstFrameDrawn_ = false;
    bool firstDaysReported_ = false;
    // Set from the building of the first days' notes until the frame that shows them; the
    // days around the view that were to be built meanwhile wait for it (`aheadDeferred_`).
    bool firstDaysFramePending_ = false;
    bool aheadDeferred_ = false;
    std::optional<QString> composerDayId_;
    QSet<QString> convertingIds_;
    // The day the feed last took as today, and the timer that looks for the next.
    QDate shownToday_;
    QTimer* dayTimer_;
    // The note edits being saved; `editsSaved_` is set when the last of them has ended.
    int savingEdits_ = 0;
    AsyncEvent editsSaved_;
    // Set while the app saves before closing: an emptied note then keeps its stored text
    // (nobody is there to confirm its delete).
    bool closing_ = false;

    QScrollArea* scroll_;
    QWidget* content_;
    QVBoxLayout* column_;
    QWidget* errorRow_;
    QLabel* errorText_;
    QPushButton* retry_;
    QuickNoteComposer* composer_;
    QWidget* daysBox_;
    QVBoxLayout* daysLayout_;
    // Stands in for the days that wait, at about their height.
    QWidget* waitingDays_;
    // Stand in for the runs of days without blocks (the first ones in use, the others hidden).
    QList<QWidget*> gaps_;
    // Measured from a day whose notes are not built: its heading and margins.
    int roughHeading_;
    // Set while the days' blocks are made or let go: the scroll bar moved meanwhile asks for
    // nothing more.
    bool reconciling_ = false;
    // Inside keepingView: the content it settles must not build days again meanwhile.
    bool keepingView_ = false;
    QLabel* empty_;
    QWidget* loading_;
    QHash<QString, JournalDayBlock*> blocks_;
};

// One day of the feed: its heading with the day's menu, the inline composer when open (its
// Cancel or Esc puts it away, the keyboard back on the day's menu), and its notes, each in a
// container ("journal-note-<id>") that is tinted for the search hit.
class JournalDayBlock : public QFrame {
    Q_OBJECT
public:
    JournalDayBlock(JournalRepositoryView* feed, JournalDayRecord day);

    const JournalDayRecord& day() const { return day_; }
    void setDay(JournalDayRecord day);
    bool isBuilt() const { return built_; }
    QToolButton* menuButton() const { return menu_; }
    // What Tab reaches in the day, in the order shown.
    QList<QWidget*> tabStops() const;
    // Builds the notes (or lets them go again when far away and nothing is being edited).
    void setBuilt(bool built);
    // Makes up to `most` more of the notes of a day not built yet, out of sight, and builds the
    // day once they are all made: the days around the view come a few notes at a time. Whether
    // the day is built.
    bool buildPart(int most);
    NoteWidget* noteView(const QString& noteId) const;
    // Whether the notes must stay built: typing, a panel, or attachments shown.
    bool isBusy() const;
    void render();
    // The height at the width of the feed's days.
    QSize sizeHint() const override;

private:
    void renderNotes();
    // The container of a note with its view, in the notes box.
    QFrame* makeNoteContainer(const JournalNoteRecord& record);
    QCoro::Task<void> showMenu();
    // Closes the open composer, its draft dropped, and gives the keyboard to the day's menu.
    void putComposerAway();

    JournalRepositoryView* feed_;
    JournalDayRecord day_;
    bool built_ = false;
    JournalDateHeader* header_;
    QToolButton* menu_;
    QWidget* composerBox_;
    QuickNoteComposer* composer_ = nullptr;
    QWidget* notesBox_;
    QVBoxLayout* notesLayout_;
    QWidget* placeholder_;
    QHash<QString, QFrame*> containers_;
    // Containers made out of sight by buildPart from the day as it stands: shown as they are.
    QSet<QString> madeAhead_;
    // The lines between the notes, in their order.
    QList<QFrame*> dividers_;
};

}  // namespace vellumby
