/*
 * Presents a notes search as a scrolling list of hits, with a flat row model, a delegate that
 * measures and paints the rows, and a widget that switches between loading, error, summary and
 * list pages. A change in the controller runs render(), which rebuilds the model's rows, tells the
 * preview source which hits and days to follow, and then picks the page. Cards and context rows
 * each have one layout function, shared by measuring, painting and hit testing, so height, drawing
 * and tap targets agree as long as the width and font are the same. Live previews are separate
 * widgets that the list lays over the room a card leaves for them.
 */
#include "widgets/search/search_results_view.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"
#include "ui/search/notes_search_controller.h"
#include "ui/search/search_content_source.h"
#include "ui/search/search_highlight.h"
#include "utils/clock.h"
#include "utils/date_formatter.h"
#include "utils/path_utils.h"
#include "utils/task_schedule.h"
#include "widgets/buttons.h"
#include "widgets/enter_opens_row.h"
#include "widgets/journal/note_text.h"
#include "widgets/material_icon.h"
#include "widgets/search/search_result_content.h"
#include "widgets/search/search_result_list.h"
#include "widgets/spinner.h"
#include "widgets/tasks/task_card.h"

namespace vellumby {

namespace {

constexpr int kPadX = 16;
constexpr int kPadY = 10;
constexpr int kBadgeHeight = 22;
constexpr int kGap = 8;
// Caps the painted snippet text. A live preview has its own cap, SearchResultContent::kMaxHeight.
constexpr int kMaxPreviewHeight = 260;

QString keyText(const char* key, const Translator::Arguments& arguments = {}) {
    return i18n::tr(QString::fromLatin1(key), arguments);
}

QString journalDateHeading(const QDate& date) {
    return DateFormatter::formatSkeleton(date, QStringLiteral("yMMMMd"), translations().locale());
}

// A laid-out rich text of `html` at `width`.
std::unique_ptr<QTextDocument> document(const QString& html, const QFont& font, int width) {
    auto doc = std::make_unique<QTextDocument>();
    doc->setDefaultFont(font);
    doc->setDocumentMargin(0);
    doc->setHtml(html);
    // The width has to be set before anyone asks for size(), as the height follows from how the
    // text wraps at it.
    doc->setTextWidth(width);
    return doc;
}

// Draws at most `maxHeight` pixels of the document with its top left at `at`. `colour` is the
// default text colour; a colour set in the HTML itself, such as a task's span, still wins.
void drawDocument(QPainter* painter, QTextDocument& doc, const QPoint& at, const QColor& colour,
                  int maxHeight) {
    painter->save();
    painter->translate(at);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, colour);
    context.clip = QRectF(0, 0, doc.textWidth(), maxHeight);
    // Set after the translation, so the clip is in the document's own coordinates. The context's
    // clip lets the layout skip blocks outside it, and the painter's clip cuts a line that
    // straddles the edge.
    painter->setClipRect(context.clip);
    doc.documentLayout()->draw(painter, context);
    painter->restore();
}

// Sets bold and italic outright, so a base font that is bold comes out regular unless the caller
// asks for bold.
QFont sized(QFont font, int pixelSize, bool bold = false, bool italic = false) {
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// The journal's day heading: 20 px, semi-bold.
QFont dayHeadingFont(QFont font) {
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    return font;
}
// The space above a day heading's text. sizeHint() adds it to the row's height and paint() moves
// the text down by it, so both have to use this value.
constexpr int kDayHeadingTop = 14;

// Where the parts of a card go at a given width.
struct CardLayout {
    // All rectangles and points count from the row's top left corner; paint() translates the
    // painter there, and previewRect()'s caller adds the row's position itself.
    QRect badge;
    QString badgeText;
    QString weakText;  // after a weak score's badge
    // Null when the card shows no title, either because a day heading stands above it or because
    // the title is empty.
    std::unique_ptr<QTextDocument> title;
    QPoint titleAt;
    std::unique_ptr<QTextDocument> body;
    QPoint bodyAt;
    // The height the snippet is given after the cap, which is also the height it is clipped to
    // when painted.
    int bodyHeight = 0;
    QRect preview;  // the room for the live preview
    // Stays null unless the assistant matched an image; paint() tests that to decide whether to
    // draw the hint.
    QRect imageMatch;
    int height = 0;
};

}  // namespace

// The bounds are inclusive and tested from the top: 75 takes the first colour, 74 and 50 the
// second, 49 the last.
QColor searchScoreColour(qint64 score) {
    if (score >= 75) return QColor(0x43, 0xA0, 0x47);
    if (score >= 50) return QColor(0x8B, 0xC3, 0x4A);
    return QColor(0xFF, 0x98, 0x00);
}

QString searchAreaLabel(std::optional<SearchDocumentType> type) {
    return i18n::tr(QStringLiteral("home.knowledge_base_page.search.areas.") +
                    (type ? searchDocumentTypeName(*type) : QStringLiteral("all")));
}

// --- model ---

SearchResultsModel::SearchResultsModel(const RepositoryNotesSearchController* controller,
                                       bool resultsOnly, QObject* parent)
    : QAbstractListModel(parent), controller_(controller), resultsOnly_(resultsOnly) {}

// The list is flat: a valid parent is a row, and rows have no children.
int SearchResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

// The delegate paints from row() and not from these roles. They give a heading its date and a card
// its title, and hand out the row's key as accessible text and user data.
QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const SearchResultRow& row = rows_[index.row()];
    if (role == Qt::DisplayRole) {
        return row.kind == SearchResultRow::Kind::dayHeading ? journalDateHeading(row.date)
                                                             : row.result.title;
    }
    if (role == Qt::AccessibleTextRole || role == Qt::UserRole) return row.key;
    return {};
}

// Turns hits into rows. On the results page each run of neighbouring hits with the same date
// becomes a day heading, its cards and one context row; elsewhere there are just cards. For
// example, journal hits A (2 May), B (3 May), C (2 May) become heading 3 May, B, context 3 May,
// heading 2 May, A, C, context 2 May.
QList<SearchResultRow> SearchResultsModel::localRows(const QList<PlaintextSearchResult>& results,
                                                     const QStringList& keywords, bool resultsOnly,
                                                     bool journalArea) {
    QList<PlaintextSearchResult> ordered = results;
    if (resultsOnly && journalArea) {
        // Newest day first. The sort is stable, so hits of one day keep the order in which the
        // search returned them, and a hit without a date counts as the year 1 and goes to the end.
        std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
            return a.journalDate.value_or(QDate(1, 1, 1)) > b.journalDate.value_or(QDate(1, 1, 1));
        });
    }
    QList<SearchResultRow> rows;
    for (qsizetype index = 0; index < ordered.size(); ++index) {
        const PlaintextSearchResult& result = ordered[index];
        const std::optional<QDate>& date = result.journalDate;
        // Looks at the neighbour alone, so grouping relies on hits of one day standing next to
        // each other.
        const bool startsDay = date && (index == 0 || ordered[index - 1].journalDate != date);
        if (resultsOnly && startsDay) {
            SearchResultRow heading;
            heading.kind = SearchResultRow::Kind::dayHeading;
            heading.date = *date;
            heading.key = QStringLiteral("search-day-") + date->toString(Qt::ISODate);
            rows << heading;
        }
        SearchResultRow card;
        card.result = result;
        card.keywords = keywords;
        // Under a day heading the title is left out; a hit without a date, or any hit outside the
        // results page, keeps it.
        card.showTitle = !(resultsOnly && date);
        // The list finds a card's preview widget and its measured height by this key, so it has to
        // stay the same for the same entity from one refresh to the next.
        card.key = QStringLiteral("search-result-") + result.entityId;
        rows << card;
        const bool endsDay =
            date && (index == ordered.size() - 1 || ordered[index + 1].journalDate != date);
        if (resultsOnly && endsDay) {
            SearchResultRow context;
            context.kind = SearchResultRow::Kind::context;
            context.date = *date;
            context.key = QStringLiteral("context-") + date->toString(Qt::ISODate);
            rows << context;
        }
    }
    return rows;
}

// Gives an assistant's hit the shape of a local result, so that the same card code and preview
// source can take it. A hit that names a person becomes that person's result; otherwise the file
// path decides between a journal day and a page.
PlaintextSearchResult SearchResultsModel::aiDisplayResult(const OnlineAiSearchResult& hit) {
    if (auto person = RepositoryNotesSearchController::aiPersonTarget(hit)) return *person;
    static const QRegularExpression kJournal(
        QStringLiteral("^journals/(\\d{4})_(\\d{2})_(\\d{2})\\.md\\z"));
    // The path is copied before its backslashes are turned, since replace() changes the string in
    // place and `hit` has to keep its path. The pattern ends in \z because $ would also accept a
    // trailing line break.
    const auto match =
        kJournal.match(QString(hit.filePath).replace(QLatin1Char('\\'), QLatin1Char('/')));
    std::optional<QDate> date;
    if (match.hasMatch()) {
        const QDate day(match.captured(1).toInt(), match.captured(2).toInt(),
                        match.captured(3).toInt());
        // The pattern checks digits, not the calendar: journals/2024_02_30.md matches, but it is
        // no valid day, so the hit is treated as a page.
        if (day.isValid()) date = day;
    }
    PlaintextSearchResult result;
    result.entityType = PlaintextSearchEntityType::document;
    result.entityId = hit.filePath;
    result.title = hit.date;
    result.snippet = hit.textPreview;
    // Negated so that a better hit has the lower rank: a score of 80 becomes -80, which sorts
    // before -40.
    result.rank = -double(hit.score);
    result.documentType = date ? SearchDocumentType::journal : SearchDocumentType::page;
    result.journalDate = date;
    return result;
}

// Rebuilds all rows from the controller, then compares them with the old ones to choose between a
// new layout, which keeps unfolded days, and a full reset, which folds them.
void SearchResultsModel::refresh() {
    QList<SearchResultRow> rows;
    if (controller_->mode() == RepositoryNotesSearchMode::ai) {
        for (const OnlineAiSearchResult& hit : controller_->aiResults()) {
            SearchResultRow card;
            card.result = aiDisplayResult(hit);
            card.keywords = hit.highlights;
            card.aiHit = hit;
            card.key = QStringLiteral("ai-search-result-") + hit.filePath;
            rows << card;
            // Assistant hits get no day headings and keep the order they came in, so each journal
            // hit carries its own context row. The key holds the file path, not the date, because
            // two hits may share a day.
            if (resultsOnly_ && card.result.journalDate) {
                SearchResultRow context;
                context.kind = SearchResultRow::Kind::context;
                context.date = *card.result.journalDate;
                context.key = QStringLiteral("ai-context-") + hit.filePath;
                rows << context;
            }
        }
    } else {
        rows =
            localRows(controller_->results(), controller_->highlightWords().value_or(QStringList()),
                      resultsOnly_, controller_->documentType() == SearchDocumentType::journal);
    }
    // A row's identity here is its key and its search words. Titles, snippets and scores are left
    // out on purpose: when they alone differ, the rows are still the same rows and need no reset.
    QStringList before, after;
    for (const auto& row : rows_) before << row.key + row.keywords.join(QLatin1Char(' '));
    for (const auto& row : rows) after << row.key + row.keywords.join(QLatin1Char(' '));
    if (before == after) {
        // The new rows are taken over even when the keys match, as their results may carry other
        // text or scores.
        rows_ = std::move(rows);
        contentChanged();
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    expanded_.clear();  // a rebuilt list starts folded
    endResetModel();
}

// `index` has to be a context row, as other kinds of row have no day to unfold. Folding is kept by
// date and not by row, so context rows of the same day open and close together.
void SearchResultsModel::toggleContext(int index) {
    const QDate date = rows_[index].date;
    // remove() tells whether the date was there: if it was, the day is now folded, and if not, it
    // is added and so unfolded.
    if (!expanded_.remove(date)) expanded_.insert(date);
    contentChanged();
}

// The days whose entries the unfolded rows show: each unfolded day with its two neighbours. Days
// that lie side by side repeat dates, so 4 and 5 May give 3, 4, 5 and 4, 5, 6 May.
QList<QDate> SearchResultsModel::contextDays() const {
    QList<QDate> days;
    for (const QDate& date : expanded_) days << date.addDays(-1) << date << date.addDays(1);
    return days;
}

// Tells the attached view to lay its rows out again and so ask for their heights anew, without the
// reset that would lose the scroll position and the current row. It fits only when the rows keep
// their number and order.
void SearchResultsModel::contentChanged() {
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

// --- delegate ---

SearchResultDelegate::SearchResultDelegate(const SearchResultsModel* model,
                                           const SearchResultPreviews* previews,
                                           std::shared_ptr<const Clock> clock,
                                           const SearchResultList* list, QObject* parent)
    : QStyledItemDelegate(parent),
      model_(model),
      previews_(previews),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      list_(list) {}

namespace {

// The width inside a card's side paddings, 328 for a row of 360. Preview heights are kept by this
// width, so a caller has to convert the row's width with this function before asking the list for
// one. The floor of 80 keeps very narrow rows from yielding a zero or negative width.
int innerWidth(int width) { return std::max(80, width - 2 * kPadX); }

// A card: with `previewHeight` room for the live preview under the title, else `body` (the
// snippet) as highlighted text.
CardLayout layoutCard(const SearchResultRow& row, const QString& body,
                      std::optional<int> previewHeight, const QFont& base, int width) {
    // `y` runs down the card, and each part adds its height and the gap below it. With a title no
    // taller than the badge and a preview of 120, the preview starts at 10 + 22 + 6 = 38, `y` goes
    // on to 162, and the card is 172 high.
    CardLayout layout;
    const int inner = innerWidth(width);
    int y = kPadY;
    if (row.aiHit) {
        layout.badgeText = QString::number(row.aiHit->score);
        // Scores up to 24 get the weak-match words; 25 does not.
        if (row.aiHit->score < 25)
            layout.weakText = keyText("home.knowledge_base_page.search.panel.ai.weak_match");
    } else {
        layout.badgeText = searchAreaLabel(row.result.documentType);
    }
    // Has to be the font paint() draws the badge with, bold for a score and regular for an area
    // label, or the text would not fit the pill measured here. The 16 added to its width leaves 8
    // on either side.
    const QFontMetrics badgeMetrics(sized(base, 11, bool(row.aiHit)));
    const int badgeWidth = badgeMetrics.horizontalAdvance(layout.badgeText) + 16;
    layout.badge = QRect(kPadX, y, badgeWidth, kBadgeHeight);
    int lineHeight = kBadgeHeight;
    int titleLeft = kPadX + badgeWidth + kGap;
    if (!layout.weakText.isEmpty()) {
        titleLeft +=
            QFontMetrics(sized(base, 11, false, true)).horizontalAdvance(layout.weakText) + kGap;
    }
    if (row.showTitle && !row.result.title.isEmpty()) {
        // The title wraps between the badge, with any weak-match words, and the right padding. In
        // a row of 360 with a badge of 50 it starts at 16 + 50 + 8 = 74 and has 16 + 328 - 74 =
        // 270 to itself.
        layout.title = document(search_highlight::html(row.result.title, row.keywords),
                                sized(base, 15, false), std::max(40, kPadX + inner - titleLeft));
        layout.titleAt = QPoint(titleLeft, y + 1);
        // A title that wraps to more lines than the badge is high pushes everything below it down.
        lineHeight = std::max(lineHeight, int(layout.title->size().height()));
    }
    y += lineHeight + 6;
    // Tests whether a height was given, not whether it is above zero: a preview of height 0 still
    // counts as a preview, and the snippet stays out.
    if (previewHeight) {
        layout.preview = QRect(kPadX, y, inner, *previewHeight);
        y += *previewHeight + 4;
    } else if (!body.isEmpty()) {
        layout.body = document(search_highlight::html(body, row.keywords), sized(base, 14), inner);
        layout.bodyAt = QPoint(kPadX, y);
        // A longer snippet is cut here, and paint() clips to the same height, so its text cannot
        // run into what follows.
        layout.bodyHeight = std::min(kMaxPreviewHeight, int(layout.body->size().height()));
        y += layout.bodyHeight + 4;
    }
    if (row.aiHit && row.aiHit->isImage) {
        layout.imageMatch = QRect(kPadX, y, inner, 20);
        y += 24;
    }
    layout.height = y + kPadY;
    return layout;
}

// An entry of a neighbouring day as rich text: a note's text with its "NOW" prefix; a task's
// in the accent, struck through and faint once done (a repeating task has no done state).
QString contextEntryHtml(const JournalNoteRecord& note, const QString& shown) {
    const QString text = note_text::html(shown, {});
    if (!note.taskStatus) return text;
    // A repeating task is never shown as done, even if its status says completed. paintContext()
    // applies the same rule to the round mark, and the two have to agree.
    const bool done = note.taskStatus == RepositoryTaskStatus::completed &&
                      !TaskSchedule::repeats(note.recurrenceRule);
    QColor colour = QColor::fromRgba(done ? theme::kText : theme::kPrimary);
    // 153 of 255 is 60 % opacity. The colour is written as HexArgb below because the plain name
    // would drop the alpha.
    if (done) colour.setAlpha(153);
    // All three values go into one arg() call, which fills the places in a single pass. With
    // chained calls, a note that contains "%2" would have its own text replaced.
    return QStringLiteral("<span style=\"color: %1;%2\">%3</span>")
        .arg(colour.name(QColor::HexArgb),
             done ? QStringLiteral(" text-decoration: line-through;") : QString(), text);
}

// One neighbouring day of an unfolded context, laid out.
struct ContextDayLayout {
    // At most one of `waiting`, `failed` and `day` is set. With none of them the day has nothing
    // to show: it takes no height and is neither painted nor tappable.
    QDate date;
    QString label;  // "the day before" / "the day after", or empty
    QRect box;
    bool waiting = false;
    bool failed = false;
    QRect retry;
    // Set only for a day that has notes. entries[i] belongs to day->notes[i]; painting and hit
    // testing both rely on that pairing, so an entry must be added for every note, in order.
    std::optional<JournalDayRecord> day;
    // Each entry's tap target and text, as the journal's read-only note view shows it; a task's
    // text stands after its round mark.
    QList<std::pair<QRect, std::shared_ptr<QTextDocument>>> entries;
};

// The room to the left of a task's text for its round mark. The layout narrows the text by it and
// paintContext() shifts the text by it; a repeating task keeps the room although it has no mark.
constexpr int kContextTaskMark = 28;

// The geometry of a whole context row, counted from the row's top left corner. `days` is empty
// while the row is folded.
struct ContextLayout {
    QRect toggle;
    QList<ContextDayLayout> days;
    int height = 0;
};

// Lays out a context row from its fold state and what the preview source knows of the three days
// at this moment. Since a day may arrive or fail between two calls, the result is worked out anew
// each time and not kept.
ContextLayout layoutContext(const SearchResultRow& row, bool expanded,
                            const SearchResultPreviews* previews, const QFont& base, int width) {
    ContextLayout layout;
    const int inner = std::max(80, width - 2 * kPadX);
    layout.toggle = QRect(kPadX, 4, inner, 32);
    // The toggle ends at 36 and a gap of 4 follows, so a folded row is 44 high: 40 and the 4 added
    // at the end.
    int y = 40;
    if (expanded && previews) {
        for (int offset : {-1, 0, 1}) {
            ContextDayLayout day;
            day.date = row.date.addDays(offset);
            if (offset < 0) day.label = keyText("home.knowledge_base_page.context.day_before");
            if (offset > 0) day.label = keyText("home.knowledge_base_page.context.day_after");
            const SearchResultPreviews::DayState state = previews->day(day.date);
            // Failure is tested before waiting, so a day that reports both offers its retry
            // button.
            if (state.failed) {
                day.failed = true;
                day.box = QRect(kPadX, y, inner, 32);
                day.retry = QRect(kPadX + inner - 100, y, 100, 32);
                y += 36;
            } else if (state.waiting) {
                day.waiting = true;
                day.box = QRect(kPadX, y, inner, 4);
                y += 8;
            } else if (state.day && !state.day->notes.isEmpty()) {
                day.day = state.day;
                // Where the first entry starts: 10 of padding, 18 for a label if there is one, and
                // 24 for the date. The day before, starting at 40, has its first entry at 92.
                // paintContext() goes through the same steps, so a change here needs the same
                // change there.
                int top = y + 10 + (day.label.isEmpty() ? 0 : 18) + 24;
                for (const JournalNoteRecord& note : state.day->notes) {
                    const QString shown =
                        PathUtils::removeManagedAttachmentLinks(note.rawContent).trimmed();
                    const int textWidth = inner - 24 - (note.taskStatus ? kContextTaskMark : 0);
                    std::shared_ptr<QTextDocument> text = document(
                        contextEntryHtml(note, shown), sized(base, 16), std::max(40, textWidth));
                    // A task's entry is at least 22 high so that its round mark fits beside a
                    // short text.
                    const int height =
                        std::max(int(text->size().height()), note.taskStatus ? 22 : 0);
                    // The tap target is 8 higher than the text, which is painted 4 below its top.
                    // The next entry starts 12 below the text's height, so 4 pixels between two
                    // targets belong to neither.
                    day.entries.append({QRect(kPadX + 12, top, inner - 24, height + 8), text});
                    top += height + 12;
                }
                // A day before with one entry 20 high has `top` at 124 and a box of 124 - 40 + 4 =
                // 88, from 40 to 127. bottom() is the last pixel inside the box, so adding 8 puts
                // the next day at 135, with 7 blank pixels between.
                day.box = QRect(kPadX, y, inner, top - y + 4);
                y = day.box.bottom() + 8;
            }
            layout.days << day;
        }
    }
    layout.height = y + 4;
    return layout;
}

}  // namespace

// Finds what lies at `point`, which counts from the row's top left corner. The row is laid out
// again here, so `font` and `width` have to be those it was painted with, or the targets shift
// away from what the user sees.
SearchResultDelegate::ContextTarget SearchResultDelegate::contextTargetAt(
    const SearchResultRow& row, const QFont& font, int width, const QPoint& point) const {
    ContextTarget target;
    const ContextLayout layout =
        layoutContext(row, model_->isExpanded(row.date), previews_, font, width);
    if (layout.toggle.contains(point)) {
        target.toggle = true;
        return target;
    }
    for (const ContextDayLayout& day : layout.days) {
        if (day.failed && day.retry.contains(point)) target.retryDay = day.date;
        if (!day.day) continue;
        for (qsizetype index = 0; index < day.entries.size(); ++index) {
            if (!day.entries[index].first.contains(point)) continue;
            const JournalNoteRecord& note = day.day->notes[index];
            // A neighbouring day's note did not come from the search, so a result is built for it
            // that can be opened through the controller's select() as a hit is.
            PlaintextSearchResult result;
            result.entityType = PlaintextSearchEntityType::note;
            result.entityId = note.id;
            result.noteId = note.id;
            result.title = journalDateHeading(day.date);
            result.snippet = note.rawContent;
            result.rank = 0;
            result.documentId = day.day->documentId;
            result.documentType = SearchDocumentType::journal;
            result.journalDate = day.date;
            target.note = result;
        }
    }
    return target;
}

// The height for a card's live preview, or nothing when the card has to paint its snippet instead:
// without a preview source or list, or when the preview is a fallback. `width` is the row's and is
// converted to the preview's here.
std::optional<int> SearchResultDelegate::previewHeight(const SearchResultRow& row,
                                                       int width) const {
    if (!previews_ || !list_) return std::nullopt;
    const SearchPreview preview = previews_->preview(row.result);
    if (preview.kind == SearchPreview::Kind::fallback) return std::nullopt;
    return list_->previewHeight(row, preview, innerWidth(width));
}

// The room for the preview widget, counted from the row's corner, or a null rectangle when there
// is none; the list then makes no widget for the row. The body can be left empty because a given
// preview height keeps layoutCard() from reading it.
QRect SearchResultDelegate::previewRect(const SearchResultRow& row, const SearchPreview& preview,
                                        const QFont& font, int width) const {
    if (!list_ || preview.kind == SearchPreview::Kind::fallback) return {};
    return layoutCard(row, {}, list_->previewHeight(row, preview, innerWidth(width)), font, width)
        .preview;
}

QSize SearchResultDelegate::sizeHint(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const SearchResultRow& row = model_->row(index.row());
    // A row is as wide as the list's viewport, and its height is worked out at that width: the
    // list's layout offers the width it expects after a scroll bar, which need not be the width
    // the row is shown at (a preview's measured height holds only for its own width).
    const int width = list_ && list_->viewport()->width() > 0 ? list_->viewport()->width()
                      : option.rect.width() > 0               ? option.rect.width()
                                                              : 360;
    // Built from the same top space and font as paint() uses, with 8 left below the text.
    if (row.kind == SearchResultRow::Kind::dayHeading)
        return {width, kDayHeadingTop + QFontMetrics(dayHeadingFont(option.font)).height() + 8};
    if (row.kind == SearchResultRow::Kind::context) {
        return {
            width,
            layoutContext(row, model_->isExpanded(row.date), previews_, option.font, width).height};
    }
    // Asked for on every call and made part of the key below, so a newly measured preview height
    // leads to a new card height and not to the kept one.
    const std::optional<int> preview = previewHeight(row, width);
    // Every layout of the list asks every row for its height: a card keeps the height of its
    // texts laid out once, until any of what decides it changes.
    QString key = row.key;
    // The separators keep neighbouring values apart: without them a title "ab" with a snippet "c"
    // would give the same key as "a" with "bc". The locale belongs here because the badge and the
    // weak-match words are translated and their width moves the title.
    for (const QString& part : {row.keywords.join(QChar(0x1f)), row.result.title,
                                row.result.snippet, option.font.key(), translations().locale()}) {
        key += QChar(0x1e);
        key += part;
    }
    // Here -1 stands for no preview, which keeps such a card apart from one whose preview has
    // height 0. Only this literal goes through arg(), so a percent sign in the texts above does no
    // harm.
    key += QStringLiteral("\x1e%1 %2 %3 %4 %5 %6")
               .arg(width)
               .arg(preview.value_or(-1))
               .arg(row.showTitle)
               .arg(int(row.result.documentType))
               .arg(row.aiHit ? row.aiHit->score : -1)
               .arg(row.aiHit && row.aiHit->isImage);
    if (const auto known = cardHeights_.constFind(key); known != cardHeights_.cend())
        return {width, *known};
    // This builds and wraps rich text documents for the title and the snippet, which is the costly
    // work that the kept heights avoid.
    const int height = layoutCard(row, row.result.snippet, preview, option.font, width).height;
    // A full store is emptied as a whole. Nothing is lost but time, as each height is worked out
    // again when its row is next asked for.
    if (cardHeights_.size() >= kKeptCardHeights) cardHeights_.clear();
    cardHeights_.insert(key, height);
    return {width, height};
}

// Paints one row, choosing by its kind. A card's live preview is not painted here: the list places
// a widget over the room the layout leaves.
void SearchResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const SearchResultRow& row = model_->row(index.row());
    const QRect r = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    if (row.kind == SearchResultRow::Kind::dayHeading) {
        // As the journal's day heading: today's in the accent, another day's halfway to it.
        painter->setFont(dayHeadingFont(option.font));
        painter->setPen(
            QColor::fromRgba(row.date == clock_->today() ? theme::kPrimary : theme::kPastDay));
        const QRect text = r.adjusted(kPadX, kDayHeadingTop, -kPadX, 0);
        painter->drawText(
            text, Qt::AlignLeft | Qt::AlignTop,
            QFontMetrics(painter->font())
                .elidedText(journalDateHeading(row.date), Qt::ElideRight, text.width()));
        painter->restore();
        return;
    }
    if (row.kind == SearchResultRow::Kind::context) {
        paintContext(painter, option, row);
        painter->restore();
        return;
    }
    if (option.state & QStyle::State_MouseOver) {
        QPainterPath hover;
        hover.addRoundedRect(QRectF(r.adjusted(4, 2, -4, -2)), 12, 12);
        painter->fillPath(hover, QColor::fromRgba(theme::kCard));
    }
    // The hit that has the keyboard (Enter opens it).
    if (option.state & QStyle::State_HasFocus)
        paintFocusRing(*painter, r.adjusted(4, 2, -4, -2), 12);
    // The same layout as in sizeHint(), now at the painted width. With a preview height it has no
    // body, so no snippet shows behind the preview widget.
    const CardLayout layout =
        layoutCard(row, row.result.snippet, previewHeight(row, r.width()), option.font, r.width());
    // From here on coordinates count from the row's corner, as the layout's do. The hover
    // background and the focus ring above use the view's coordinates and have to come before this.
    painter->translate(r.topLeft());
    // The badge: a score pill or the area label.
    QPainterPath pill;
    pill.addRoundedRect(QRectF(layout.badge), kBadgeHeight / 2.0, kBadgeHeight / 2.0);
    if (row.aiHit) {
        painter->fillPath(pill, searchScoreColour(row.aiHit->score));
        painter->setPen(Qt::white);
        painter->setFont(sized(option.font, 11, true));
    } else {
        painter->setPen(QColor::fromRgba(theme::kOutline));
        painter->drawPath(pill);
        painter->setPen(QColor::fromRgba(theme::kSecondaryText));
        painter->setFont(sized(option.font, 11));
    }
    painter->drawText(layout.badge, Qt::AlignCenter, layout.badgeText);
    if (!layout.weakText.isEmpty()) {
        painter->setFont(sized(option.font, 11, false, true));
        painter->setPen(QColor::fromRgba(theme::kSecondaryText));
        // The 400 is just drawing room; the layout measured the words themselves to find where the
        // title starts.
        painter->drawText(QRect(layout.badge.right() + kGap, layout.badge.top(), 400, kBadgeHeight),
                          Qt::AlignLeft | Qt::AlignVCenter, layout.weakText);
    }
    if (layout.title) {
        drawDocument(painter, *layout.title, layout.titleAt, QColor::fromRgba(theme::kText), 200);
    }
    if (layout.body) {
        drawDocument(painter, *layout.body, layout.bodyAt, QColor::fromRgba(theme::kSecondaryText),
                     layout.bodyHeight);
    }
    if (!layout.imageMatch.isNull()) {
        painter->setFont(material_icons::font(16));
        painter->setPen(QColor::fromRgba(theme::kSecondaryText));
        // The text is the icon's name, which the icon font draws as a single glyph.
        painter->drawText(QRect(layout.imageMatch.topLeft(), QSize(20, 20)), Qt::AlignCenter,
                          QStringLiteral("image_search"));
        painter->setFont(sized(option.font, 12, false, true));
        painter->drawText(layout.imageMatch.adjusted(24, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          keyText("home.knowledge_base_page.search.panel.ai.image_match_hint"));
    }
    painter->setPen(QColor::fromRgba(theme::kOutline));
    painter->drawLine(kPadX, r.height() - 1, r.width() - kPadX, r.height() - 1);
    painter->restore();
}

// Paints the toggle and, if unfolded, the three days. It moves the painter and changes its pen and
// font without putting them back, so it has to be called between save() and restore(), as paint()
// does.
void SearchResultDelegate::paintContext(QPainter* painter, const QStyleOptionViewItem& option,
                                        const SearchResultRow& row) const {
    const bool expanded = model_->isExpanded(row.date);
    const ContextLayout layout =
        layoutContext(row, expanded, previews_, option.font, option.rect.width());
    painter->translate(option.rect.topLeft());
    const QColor accent = QColor::fromRgba(theme::kPrimary);
    painter->setPen(accent);
    painter->setFont(material_icons::font(18));
    painter->drawText(QRect(layout.toggle.topLeft(), QSize(22, layout.toggle.height())),
                      Qt::AlignCenter,
                      expanded ? QStringLiteral("unfold_less") : QStringLiteral("unfold_more"));
    painter->setFont(sized(option.font, 13, true));
    painter->drawText(layout.toggle.adjusted(28, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      keyText(expanded ? "home.knowledge_base_page.context.hide"
                                       : "home.knowledge_base_page.context.show"));
    // The row that has the keyboard (Enter unfolds or folds it): a ring around its button.
    if (option.state & QStyle::State_HasFocus) {
        const QString label = keyText(expanded ? "home.knowledge_base_page.context.hide"
                                               : "home.knowledge_base_page.context.show");
        // Measured with the painter's current font, so this has to stay after the label is drawn
        // in its bold 13 px.
        const int labelWidth = QFontMetrics(painter->font()).horizontalAdvance(label);
        // The ring starts 6 left of the icon and spans 28 for the icon, the label and 18 more, but
        // never goes past the toggle. A label of 120 gives a ring 166 wide.
        paintFocusRing(*painter,
                       QRectF(layout.toggle.left() - 6, layout.toggle.top(),
                              std::min(layout.toggle.width() + 6, 28 + labelWidth + 18),
                              layout.toggle.height()),
                       layout.toggle.height() / 2.0);
    }
    for (const ContextDayLayout& day : layout.days) {
        if (day.waiting) {
            painter->fillRect(day.box, QColor::fromRgba(theme::kOutline));
            continue;
        }
        if (day.failed) {
            painter->setFont(sized(option.font, 13));
            painter->setPen(QColor::fromRgba(theme::kError));
            // The message stops 110 before the right edge, which leaves the retry button's 100 and
            // a gap of 10.
            painter->drawText(day.box.adjusted(0, 0, -110, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              userFacingErrorForCode(std::nullopt, {.retryable = true}).message());
            painter->setPen(accent);
            painter->drawText(day.retry, Qt::AlignCenter, keyText("common.retry"));
            continue;
        }
        // A day without notes was laid out with no box, so there is nothing to draw for it.
        if (!day.day) continue;
        QPainterPath box;
        box.addRoundedRect(QRectF(day.box), 12, 12);
        painter->fillPath(box, QColor::fromRgba(theme::kTonal));
        // Follows the steps by which layoutContext() placed the first entry: 10 of padding, 18 for
        // the label, then the date.
        int y = day.box.top() + 10;
        if (!day.label.isEmpty()) {
            painter->setFont(sized(option.font, 12, true));
            painter->setPen(QColor::fromRgba(theme::kOnTonal));
            painter->drawText(QRect(kPadX + 12, y, day.box.width() - 24, 18),
                              Qt::AlignLeft | Qt::AlignVCenter, day.label);
            y += 18;
        }
        // The journal's compact day heading: today's in the accent, another day's halfway.
        QFont heading = dayHeadingFont(option.font);
        heading.setPixelSize(17);
        painter->setFont(heading);
        painter->setPen(
            QColor::fromRgba(day.date == clock_->today() ? theme::kPrimary : theme::kPastDay));
        painter->drawText(QRect(kPadX + 12, y, day.box.width() - 24, 22),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(heading).elidedText(journalDateHeading(day.date),
                                                           Qt::ElideRight, day.box.width() - 24));
        for (qsizetype index = 0; index < day.entries.size(); ++index) {
            const auto& [rect, text] = day.entries[index];
            const JournalNoteRecord& note = day.day->notes[index];
            QPoint at = rect.topLeft() + QPoint(0, 4);
            if (note.taskStatus) {
                // The task's round mark, filled once done, as in the journal.
                const bool repeating = TaskSchedule::repeats(note.recurrenceRule);
                const bool done = !repeating && note.taskStatus == RepositoryTaskStatus::completed;
                // A repeating task gets no mark, yet its text is still shifted below, since it was
                // wrapped for the narrower width.
                if (!repeating) {
                    painter->save();
                    painter->setRenderHint(QPainter::Antialiasing);
                    painter->setPen(QPen(accent, 2));
                    painter->setBrush(done ? QBrush(accent) : QBrush(Qt::NoBrush));
                    painter->drawEllipse(QRectF(at.x() + 2, at.y() + 2, 18, 18));
                    painter->restore();
                }
                at.rx() += kContextTaskMark;
            }
            drawDocument(painter, *text, at, QColor::fromRgba(theme::kText), rect.height());
        }
    }
    painter->setPen(QColor::fromRgba(theme::kOutline));
    painter->drawLine(kPadX, option.rect.height() - 1, option.rect.width() - kPadX,
                      option.rect.height() - 1);
}

// --- assistant figures ---

AiSearchDiagnostics::AiSearchDiagnostics(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ai-search-diagnostics"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadX, 4, kPadX, 4);
    column->setSpacing(2);
    auto line = [&](const char* key) {
        auto* label = new QLabel(this);
        // An empty key means a label without an object name; `*key` is then the closing zero
        // character.
        if (*key) label->setObjectName(QString::fromLatin1(key));
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;")
                                 .arg(QColor::fromRgba(theme::kSecondaryText).name()));
        column->addWidget(label);
        return label;
    };
    tokens_ = line("");
    results_ = line("ai-search-results-summary");
    scanned_ = line("ai-search-scanned-summary");
    index_ = line("ai-search-index-stats");
    incomplete_ = line("ai-search-index-incomplete");
    incomplete_->setAlignment(Qt::AlignCenter);
    // Replaces the style that line() gave this label, so the font size has to be repeated here.
    incomplete_->setStyleSheet(QStringLiteral("font-size: 12px; font-style: italic; color: %1;")
                                   .arg(QColor::fromRgba(theme::kOnTonal).name()));
}

// Fills the labels from a response and makes the widget visible. `listed` is the number of hits
// the caller shows and is given apart from the response.
void AiSearchDiagnostics::show(const OnlineAiSearchResponse& response, qsizetype listed) {
    auto number = [](qint64 value) { return QString::number(value); };
    tokens_->setText(keyText("home.knowledge_base_page.search.panel.ai.tokens_info",
                             {{QStringLiteral("used"), number(response.tokensUsed)},
                              {QStringLiteral("remaining"), number(response.tokensRemaining)}}));
    results_->setText(keyText("home.knowledge_base_page.search.panel.ai.results_summary",
                              {{QStringLiteral("count"), number(listed)}}));
    scanned_->setText(keyText("home.knowledge_base_page.search.panel.ai.scanned_summary",
                              {{QStringLiteral("count"), number(response.totalFilesScanned)}}));
    const auto& stats = response.indexStats;
    index_->setVisible(stats.has_value());
    // Shown when either notes or images lag behind, so 90 of 100 notes indexed is enough even if
    // every image is. Without figures both index lines stay hidden.
    incomplete_->setVisible(stats && (stats->indexedNotes < stats->totalNotes ||
                                      stats->indexedImages < stats->totalImages));
    if (stats) {
        index_->setText(keyText("home.knowledge_base_page.search.panel.ai.index_stats",
                                {{QStringLiteral("notes"), number(stats->indexedNotes)},
                                 {QStringLiteral("totalNotes"), number(stats->totalNotes)},
                                 {QStringLiteral("images"), number(stats->indexedImages)},
                                 {QStringLiteral("totalImages"), number(stats->totalImages)}}));
        incomplete_->setText(keyText("home.knowledge_base_page.search.panel.ai.index_incomplete"));
    }
    // This method's name hides the base class's show(), so that one has to be named in full.
    QWidget::show();
}

// --- view ---

namespace {

QLabel* centredText(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    theme::setTextRole(label, theme::TextRole::secondary);
    return label;
}

}  // namespace

// Builds the four pages and the list, then connects the controller and the previews and renders
// once, since the controller may already hold results. `previews` may be null, in which case the
// cards show their snippets and contexts show no days.
SearchResultsView::SearchResultsView(RepositoryNotesSearchController* controller,
                                     SearchResultPreviews* previews, bool resultsOnly,
                                     std::shared_ptr<const Clock> clock, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      previews_(previews),
      resultsOnly_(resultsOnly),
      model_(new SearchResultsModel(controller, resultsOnly, this)) {
    setObjectName(QStringLiteral("search-results"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);

    loadingPage_ = new QWidget(pages_);
    {
        auto* column = new QVBoxLayout(loadingPage_);
        column->addStretch(1);
        column->addWidget(new Spinner(32, loadingPage_), 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    pages_->addWidget(loadingPage_);

    errorPage_ = new QWidget(pages_);
    {
        auto* column = new QVBoxLayout(errorPage_);
        column->setContentsMargins(24, 24, 24, 24);
        column->addStretch(1);
        errorText_ = centredText(errorPage_);
        errorText_->setObjectName(QStringLiteral("search-error"));
        column->addWidget(errorText_);
        retry_ = makeButton(ButtonStyle::text, keyText("common.retry"), errorPage_);
        retry_->setObjectName(QStringLiteral("search-retry"));
        // Runs a local search in every case, which is why render() hides this button in the
        // assistant's mode.
        connect(retry_, &QPushButton::clicked, this, [this] { controller_->runLocalSearch(); });
        column->addWidget(retry_, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    pages_->addWidget(errorPage_);

    summaryPage_ = new QWidget(pages_);
    {
        auto* column = new QVBoxLayout(summaryPage_);
        column->addStretch(1);
        summary_ = centredText(summaryPage_);
        summary_->setObjectName(QStringLiteral("search-results-summary"));
        column->addWidget(summary_);
        column->addStretch(1);
    }
    pages_->addWidget(summaryPage_);

    listPage_ = new QWidget(pages_);
    {
        auto* column = new QVBoxLayout(listPage_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto* lines = new QVBoxLayout();
        lines->setContentsMargins(kPadX, 8, kPadX, 0);
        count_ = new QLabel(listPage_);
        count_->setObjectName(QStringLiteral("local-search-results-count"));
        theme::setTextRole(count_, theme::TextRole::secondary);
        lines->addWidget(count_);
        destination_ = new QLabel(listPage_);
        destination_->setObjectName(QStringLiteral("search-destination-message"));
        destination_->setWordWrap(true);
        theme::setTextRole(destination_, theme::TextRole::error);
        lines->addWidget(destination_);
        column->addLayout(lines);
        listOrEmpty_ = new QStackedWidget(listPage_);
        list_ = new SearchResultList(model_, previews_, listOrEmpty_);
        listKeyboard_.emplace(list_);
        list_->setObjectName(QStringLiteral("notes-search-result-list"));
        // The list's placePreviews() and this view's eventFilter() cast the list's delegate to
        // this class without a check, so no other kind may be set. It has to be in place before
        // the model has rows, which first happens in the render() at the end.
        list_->setItemDelegate(
            new SearchResultDelegate(model_, previews_, std::move(clock), list_, list_));
        list_->setFrameShape(QFrame::NoFrame);
        // The list puts its scroll position back after a layout by adding pixel distances to the
        // scroll bar's value, so the bar has to count pixels and not rows.
        list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Text wraps at the list's width, so a resize has to lay the rows out again to get their
        // new heights.
        list_->setResizeMode(QListView::Adjust);
        list_->setMouseTracking(true);
        list_->setSelectionMode(QAbstractItemView::NoSelection);
        list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
        connect(list_, &QListView::clicked, this,
                [this](const QModelIndex& index) { openRow(index.row()); });
        openRowsOnEnter(list_, [this](const QModelIndex& index) { openRow(index.row()); });
        // Qt runs the filter installed last first, so eventFilter() sees a mouse release before
        // the list does and can keep it from becoming a click.
        list_->viewport()->installEventFilter(this);
        listOrEmpty_->addWidget(list_);
        empty_ = centredText(listOrEmpty_);
        empty_->setObjectName(QStringLiteral("search-results-empty"));
        listOrEmpty_->addWidget(empty_);
        column->addWidget(listOrEmpty_, 1);
        progress_ = new QProgressBar(listPage_);
        progress_->setObjectName(QStringLiteral("search-progress"));
        // An empty range makes the bar a busy indicator that shows no amount.
        progress_->setRange(0, 0);
        progress_->setMaximumHeight(4);
        progress_->setTextVisible(false);
        column->addWidget(progress_);
        loadMore_ = makeButton(ButtonStyle::text,
                               keyText("home.knowledge_base_page.search.load_more"), listPage_);
        loadMore_->setObjectName(QStringLiteral("search-load-more"));
        loadMoreKeyboard_.emplace(loadMore_);
        connect(loadMore_, &QPushButton::clicked, this, [this] { controller_->loadMore(); });
        column->addWidget(loadMore_, 0, Qt::AlignHCenter);
    }
    pages_->addWidget(listPage_);

    connect(controller_, &RepositoryNotesSearchController::changed, this,
            &SearchResultsView::render);
    // These two labels are set when the buttons are built and not by render(), so a new language
    // has to set them here. The rows are laid out again because translated badges and dates may
    // differ in width.
    connect(&translations(), &TranslationService::localeChanged, this, [this] {
        retry_->setText(keyText("common.retry"));
        loadMore_->setText(keyText("home.knowledge_base_page.search.load_more"));
        model_->contentChanged();
        render();
    });
    if (previews_) {
        // Arriving content changes what rows show and how high they are, but not which rows there
        // are, so a new layout is enough and render() is not needed.
        connect(previews_, &SearchResultPreviews::changed, model_,
                &SearchResultsModel::contentChanged);
    }
    render();
}

// Brings the whole view in line with the controller and can be called at any time. The model is
// refreshed first, because followContexts() reads its rows; after that exactly one page is chosen.
void SearchResultsView::render() {
    const bool ai = controller_->mode() == RepositoryNotesSearchMode::ai;
    // Read before the refresh, since a model reset takes the list back to its top. Setting it
    // again below is limited to the range the scroll bar has by then.
    const int scroll = list_->verticalScrollBar()->value();
    model_->refresh();
    followContexts();
    list_->verticalScrollBar()->setValue(scroll);
    listKeyboard_->setEnabled(!controller_->opening(), this);
    destination_->setText(controller_->destinationMessage().value_or(QString()));
    destination_->setVisible(resultsOnly_ && controller_->destinationMessage().has_value());
    const auto& error = controller_->error();
    errorText_->setText(error ? notesSearchErrorMessage(*error) : QString());

    if (ai) {
        retry_->hide();
        count_->hide();
        progress_->hide();
        loadMore_->hide();
        // In this mode an error comes before loading, and loading replaces hits already listed. A
        // local search differs: its loading page shows only while there are no results, and later
        // pages load beneath the list.
        if (error) {
            pages_->setCurrentWidget(errorPage_);
        } else if (controller_->loading()) {
            pages_->setCurrentWidget(loadingPage_);
        } else if (!resultsOnly_ && !controller_->aiResults().isEmpty()) {
            // The panel counts the listed hits (its assistant mode shows the figures).
            showSummary(keyText(
                "home.knowledge_base_page.search.panel.results.collapsed_hint",
                {{QStringLiteral("count"), QString::number(controller_->aiResults().size())}}));
        } else {
            pages_->setCurrentWidget(listPage_);
            const bool any = !controller_->aiResults().isEmpty();
            listOrEmpty_->setCurrentWidget(any ? static_cast<QWidget*>(list_) : empty_);
            // With a response in hand an empty list means nothing was found; without one nothing
            // has been asked yet, so a hint stands there instead.
            empty_->setText(keyText(controller_->aiResponse()
                                        ? "home.knowledge_base_page.search.no_results"
                                        : "home.knowledge_base_page.search.panel.ai.hint"));
        }
        return;
    }

    retry_->show();
    const qsizetype shown = controller_->results().size();
    if (controller_->loading() && shown == 0) {
        pages_->setCurrentWidget(loadingPage_);
    } else if (error) {
        pages_->setCurrentWidget(errorPage_);
    } else if (!resultsOnly_ && controller_->highlightWords()) {
        // A plus sign marks a count that may grow: 20 results with another page to come read
        // "20+".
        showSummary(keyText("home.knowledge_base_page.search.panel.results.collapsed_hint",
                            {{QStringLiteral("count"),
                              QString::number(shown) +
                                  (controller_->hasMore() ? QStringLiteral("+") : QString())}}));
    } else {
        pages_->setCurrentWidget(listPage_);
        // The highlight words stand for a search that has run. Before that the count is hidden and
        // the empty page shows a hint in place of "no results".
        const bool finished = controller_->highlightWords().has_value();
        count_->setVisible(finished);
        count_->setText(keyText("home.knowledge_base_page.search.panel.results.shown",
                                {{QStringLiteral("count"), QString::number(shown)}}));
        listOrEmpty_->setCurrentWidget(shown > 0 ? static_cast<QWidget*>(list_) : empty_);
        empty_->setText(keyText(finished
                                    ? "home.knowledge_base_page.search.no_results"
                                    : "home.knowledge_base_page.search.panel.inputs.text_hint"));
        progress_->setVisible(controller_->loading());
        // Pressed, the button keeps the keyboard while the next page loads (the view holds it
        // meanwhile); once no page is left and the button goes, the list of results takes it.
        const bool more = controller_->hasMore();
        // Has to be read before the button is hidden or disabled below, as Qt takes the focus from
        // a widget when either happens.
        const bool hadKeyboard = loadMoreKeyboard_->holds();
        if (controller_->loading() || !more) loadMoreKeyboard_->holdIn(this);
        loadMore_->setVisible(more);
        loadMore_->setEnabled(!controller_->loading());
        loadMoreKeyboard_->settle(hadKeyboard);
        if (!more && (hadKeyboard || QApplication::focusWidget() == this) && list_->isVisible())
            list_->setFocus(Qt::OtherFocusReason);
    }
}

void SearchResultsView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The keyboard that the view held while a hit opened (a page pushed meanwhile, gone again,
    // gives it back here) goes on to the list, unless a hit is still opening or a page loading.
    if (!controller_->opening() && !controller_->loading() && list_->isVisible() &&
        list_->isEnabled())
        list_->setFocus(Qt::OtherFocusReason);
}

void SearchResultsView::showSummary(const QString& text) {
    // Worked out before the text is set. A render that changes nothing returns early, so it does
    // not scroll the panel away from where the user has moved it.
    const bool news = summary_->text() != text || pages_->currentWidget() != summaryPage_;
    summary_->setText(text);
    pages_->setCurrentWidget(summaryPage_);
    if (!news) return;
    // A short panel scrolls (and the journal's filters stacked above the results scroll) so
    // that the number of a search that has just run shows, once the panel is laid out: each
    // scrolling area, the innermost first, brings it into the part of itself that shows now,
    // as little as it takes, so that the outer ones (and the field above) move the least.
    QTimer::singleShot(0, summary_, [summary = summary_] {
        // The panel may have gone to another page before the timer fires. A deleted label needs no
        // check, because it is the timer's context object and takes the call with it.
        if (!summary->isVisible()) return;
        for (QWidget* parent = summary->parentWidget(); parent; parent = parent->parentWidget()) {
            auto* area = qobject_cast<QScrollArea*>(parent);
            if (!area) continue;
            QWidget* viewport = area->viewport();
            // The part of the viewport that really shows, which outer scrolling areas may cut
            // further. If nothing of it shows, there is nowhere to bring the label and the area is
            // skipped.
            const QRect shown = viewport->visibleRegion().boundingRect();
            if (shown.isEmpty()) continue;
            // Mapped anew for each area, because scrolling an inner one has just moved the label.
            const QRect at(summary->mapTo(viewport, QPoint()), summary->size());
            QScrollBar* bar = area->verticalScrollBar();
            if (at.bottom() + kPadY > shown.bottom()) {
                // With the label's bottom at 210 and the visible bottom at 180, the bar moves on
                // by 210 + 10 - 180 = 40. The bottom is tested first, so a label taller than the
                // visible part is lined up by its lower edge.
                bar->setValue(bar->value() + at.bottom() + kPadY - shown.bottom());
            } else if (at.top() - kPadY < shown.top()) {
                // The other way round: a label at 5 with the visible top at 20 moves the bar back
                // by 20 - 5 + 10 = 25.
                bar->setValue(bar->value() - (shown.top() - at.top() + kPadY));
            }
        }
    });
}

// Hands the preview source the listed hits and the days of the unfolded contexts. It has to run
// after every change to either, and it does nothing outside the results page.
void SearchResultsView::followContexts() {
    if (!previews_ || !resultsOnly_) return;
    QList<PlaintextSearchResult> shown;
    for (const SearchResultRow& row : model_->rows()) {
        if (row.kind == SearchResultRow::Kind::card) shown << row.result;
    }
    // A changed query empties the results until its search has run: meanwhile the previews go
    // on following the days and pages of the results before, so that those which come back
    // show at once instead of being read again.
    const bool searchOnItsWay = shown.isEmpty() && !controller_->highlightWords() &&
                                !controller_->error() && controller_->active();
    if (searchOnItsWay) return;
    previews_->setResults(shown, model_->contextDays());
}

void SearchResultsView::toggleContext(int index) {
    // The model goes first, as followContexts() takes the unfolded days from it.
    model_->toggleContext(index);
    followContexts();
}

// Handles taps inside context rows, where the spot decides what happens; the list's own click only
// knows the row. Cards and headings pass through to the list.
bool SearchResultsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const QPoint position = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex index = list_->indexAt(position);
        if (index.isValid() && model_->row(index.row()).kind == SearchResultRow::Kind::context) {
            const QRect rect = list_->visualRect(index);
            auto* delegate = static_cast<SearchResultDelegate*>(list_->itemDelegate());
            // The release position is in the viewport's coordinates, so the row's corner is taken
            // off to match the layout.
            const auto target = delegate->contextTargetAt(model_->row(index.row()), list_->font(),
                                                          rect.width(), position - rect.topLeft());
            if (target.toggle) {
                toggleContext(index.row());
            } else if (target.retryDay && previews_) {
                previews_->retryDay(*target.retryDay);
            } else if (target.note && !controller_->opening()) {
                controller_->select(*target.note);
            }
            // The release is kept from the list for the whole row, blank parts included. Otherwise
            // the list would report a click as well, and openRow() would toggle the row a second
            // time.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Opens a card or toggles a context row, for a click and for Enter alike. Day headings do nothing,
// and neither does a card while another hit is still opening.
void SearchResultsView::openRow(int index) {
    if (index < 0 || index >= model_->rowCount()) return;
    const SearchResultRow& row = model_->row(index);
    // Enter on a day's context row unfolds or folds it, as a tap on its button does.
    if (row.kind == SearchResultRow::Kind::context) {
        toggleContext(index);
        return;
    }
    if (row.kind != SearchResultRow::Kind::card || controller_->opening()) return;
    if (row.aiHit) {
        // Opened from the hit as the assistant returned it, kept on the row for this; the row's
        // result was only derived from it for display.
        controller_->openAiResult(*row.aiHit);
    } else {
        controller_->select(row.result, row.keywords);
    }
}

}  // namespace vellumby
