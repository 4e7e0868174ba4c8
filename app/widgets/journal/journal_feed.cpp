#include "widgets/journal/journal_feed.h"

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

#include "data/attachments/attachment_input.h"
#include "data/attachments/attachment_ui_adapter.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"
#include "ui/journal/journal_view_model.h"
#include "utils/async_event.h"
#include "utils/date_formatter.h"
#include "utils/date_time_utils.h"
#include "utils/task_schedule.h"
#include "widgets/attachments/attachment_display.h"
#include "widgets/buttons.h"
#include "widgets/confirm_dialog.h"
#include "widgets/date_picker.h"
#include "widgets/dialog.h"
#include "widgets/field_scroll_area.h"
#include "widgets/journal/quick_note_composer.h"
#include "widgets/layout_now.h"
#include "widgets/material_icon.h"
#include "widgets/next_frame.h"
#include "widgets/popup_menu.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/tab_order.h"
#include "widgets/tasks/create_task_dialog.h"
#include "widgets/tasks/task_place_message.h"

namespace vellumby {

namespace {

// The fixed tooltip of the feed's attach buttons, as the feed has always shown it.
const QString kAttachTooltip = QStringLiteral("Добавить вложения");
const QString kHintKey = QStringLiteral("home.knowledge_base_page.quick_capture.hint");
const QDate kFirstPickableDate(2000, 1, 1);
constexpr int kTintMs = 250;
// How far around the view day blocks keep their notes built.
constexpr double kBuildAhead = 1.5;
constexpr double kReleaseBeyond = 4.0;
// How many notes of a day around the view are made at a time.
constexpr int kNotesBuiltAhead = 3;
// Roughly the height of one note, for a day whose notes are not built.
constexpr int kRoughNoteHeight = 48;
// Roughly the height of a day's heading and margins, until a day without its notes is measured.
constexpr int kRoughDayHeading = 60;
// How far from the view (in its heights) days keep their blocks.
constexpr int kKeepBlocksBeyond = 20;
// At most this many new days get their blocks at once wherever they are (a page or two).
constexpr qsizetype kWholeNewDays = 90;
// The longest wait before the feed looks at the date again.
constexpr qint64 kDayCheckMaxMs = 5 * 60 * 1000;

QEvent::Type buildAheadEvent() {
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

QString operationFailed(bool retryable) {
    return userFacingErrorForCode(std::nullopt, {.retryable = retryable}).message();
}

// The container of one note: tinted (primary container at 45 %) for the search hit, the tint
// fading in and out over 250 ms.
class NoteContainer : public QFrame {
public:
    explicit NoteContainer(QWidget* parent)
        : QFrame(parent), animation_(new QVariantAnimation(this)) {
        animation_->setDuration(kTintMs);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            tint_ = value.toDouble();
            update();
        });
    }
    void setTinted(bool tinted) {
        if (tinted == tinted_) return;
        tinted_ = tinted;
        setProperty("tinted", tinted);
        animation_->stop();
        animation_->setStartValue(tint_);
        animation_->setEndValue(tinted ? 1.0 : 0.0);
        animation_->start();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (tint_ > 0) {
            QPainter painter(this);
            QColor colour = QColor::fromRgba(theme::kTonal);
            colour.setAlphaF(0.45 * tint_);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawRoundedRect(rect(), 10, 10);
        }
        QFrame::paintEvent(event);
    }

private:
    QVariantAnimation* animation_;
    double tint_ = 0;
    bool tinted_ = false;
};

// A column of the feed (its content, its days), whose size hint is that at its width: a day
// changed or built then measures that day again, not every day of the feed.
class FeedColumn : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override {
        return sizeHintAtWidth(this, testAttribute(Qt::WA_Resized) ? width() : 0);
    }
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("journal-note-divider"));
    // In the outline colour by the app's style sheet.
    line->setFixedHeight(1);
    return line;
}

}  // namespace

// The day heading.

JournalDateHeader::JournalDateHeader(const QString& label, bool isToday, bool compact,
                                     QWidget* parent)
    : QLabel(parent) {
    // A long date ("17 дек. 2026 г. (Сегодня)") wraps in a narrow feed rather than widening
    // the day past the window's edge.
    setWordWrap(true);
    set(label, isToday, compact);
}

void JournalDateHeader::set(const QString& label, bool isToday, bool compact) {
    isToday_ = isToday;
    // The colour comes from the app's style sheet by the name (no sheet of its own: each
    // widget's sheet is parsed and polished apart); a renamed heading is styled again.
    const QString name =
        isToday ? QStringLiteral("journal_date_today") : QStringLiteral("journal_date_other");
    const bool renamed = objectName() != name;
    setObjectName(name);
    // Polished again before the font is set: an unpolish puts back the font it found.
    if (renamed && testAttribute(Qt::WA_WState_Polished)) {
        style()->unpolish(this);
        style()->polish(this);
    }
    setText(label);
    QFont heading = font();
    heading.setPixelSize(compact ? 17 : 20);
    heading.setWeight(QFont::DemiBold);
    setFont(heading);
}

QColor JournalDateHeader::colour() const {
    return QColor::fromRgba(isToday_ ? theme::kPrimary : theme::kPastDay);
}

CategoryLookup journalCategoryLookup(const QList<CategoryRecord>& records) {
    QList<Category> categories;
    for (int index = 0; index < records.size(); ++index) {
        const CategoryRecord& record = records[index];
        categories << Category(record.id, record.name,
                               record.color.value_or(QStringLiteral("#4CAF50")), index);
    }
    return CategoryLookup(categories);
}

// The feed.

JournalRepositoryView::JournalRepositoryView(JournalFeedParams params, QWidget* parent)
    : QWidget(parent), params_(std::move(params)), roughHeading_(kRoughDayHeading) {
    if (!params_.clock) params_.clock = std::make_shared<SystemClock>();
    setObjectName(QStringLiteral("journal_repository_view"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Tab goes to the composer, the days' menus and the notes, each shown as it is reached; the
    // feed itself shows no mark of the keyboard and is no stop of its own.
    scroll_ = new FieldScrollArea(this);
    scroll_->setObjectName(QStringLiteral("journal-feed"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_);
    // Made in the viewport, where the scroll area puts it: moved there from elsewhere, the
    // whole feed (polished while it is built) would be polished again.
    content_ = new FeedColumn(scroll_->viewport());
    content_->setObjectName(QStringLiteral("journal-feed-content"));
    column_ = new QVBoxLayout(content_);
    column_->setSpacing(16);

    errorRow_ = new QWidget(content_);
    errorRow_->setObjectName(QStringLiteral("journal-error-row"));
    auto* errorLine = new QHBoxLayout(errorRow_);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorText_ = new QLabel(errorRow_);
    errorText_->setWordWrap(true);
    theme::setTextRole(errorText_, theme::TextRole::error);
    retry_ = makeButton(ButtonStyle::text, QString(), errorRow_);
    retry_->setObjectName(QStringLiteral("retry-journal-stream"));
    connect(retry_, &QPushButton::clicked, this, [this] { refresh(); });
    errorLine->addWidget(errorText_, 1);
    errorLine->addWidget(retry_);
    column_->addWidget(errorRow_);

    QuickNoteComposerParams composer;
    composer.inputKey = QStringLiteral("journal-note-input");
    composer.submitKey = QStringLiteral("journal-add-note");
    composer.attachTooltip = kAttachTooltip;
    composer_ = new QuickNoteComposer(composer, content_);
    column_->addWidget(composer_);

    daysBox_ = new FeedColumn(content_);
    daysLayout_ = new QVBoxLayout(daysBox_);
    daysLayout_->setContentsMargins(0, 0, 0, 0);
    daysLayout_->setSpacing(16);
    waitingDays_ = new QWidget(daysBox_);
    waitingDays_->setObjectName(QStringLiteral("journal-days-waiting"));
    waitingDays_->hide();
    daysLayout_->addWidget(waitingDays_);
    column_->addWidget(daysBox_);

    empty_ = new QLabel(content_);
    empty_->setObjectName(QStringLiteral("journal-empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(0, 40, 0, 40);
    theme::setTextRole(empty_, theme::TextRole::secondary);
    column_->addWidget(empty_);

    loading_ = new QWidget(content_);
    loading_->setObjectName(QStringLiteral("journal-history-loading"));
    auto* loadingLine = new QHBoxLayout(loading_);
    loadingLine->addWidget(new Spinner(28, loading_), 0, Qt::AlignCenter);
    column_->addWidget(loading_);
    column_->addStretch(1);
    scroll_->setWidget(content_);

    // The margins follow the width the feed is shown at: the viewport's, also when the window
    // was resized while the feed was hidden (another tab, a pushed page).
    scroll_->viewport()->installEventFilter(this);
    auto* refreshKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    refreshKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refreshKey, &QShortcut::activated, this, [this] { refresh(); });

    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        buildVisibleDays();
        checkNearEnd();
    });
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        buildVisibleDays();
        checkNearEnd();
    });
    connect(&translations(), &TranslationService::localeChanged, this, [this] {
        for (JournalDayBlock* block : std::as_const(blocks_)) block->render();
        render();
    });
    shownToday_ = today();
    dayTimer_ = new QTimer(this);
    dayTimer_->setSingleShot(true);
    connect(dayTimer_, &QTimer::timeout, this, &JournalRepositoryView::followNewDay);
    // Back from sleep or another window: the date may have changed meanwhile.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) followNewDay();
            });
    watchForNextDay();
    setViewModel(params_.viewModel);
}

void JournalRepositoryView::watchForNextDay() {
    const QDateTime next = localMidnight(today().addDays(1), params_.clock->timeZone());
    const qint64 wait = params_.clock->now().msecsTo(next) + 20;
    dayTimer_->start(int(std::clamp<qint64>(wait, 20, kDayCheckMaxMs)));
}

void JournalRepositoryView::followNewDay() {
    const QDate now = today();
    if (now != shownToday_) {
        const QDate previous = shownToday_;
        shownToday_ = now;
        // A day the user chose stays chosen, and so does a search hit on show.
        if (viewModel_ && viewModel_->selectedDate() == previous &&
            !viewModel_->searchTargetDayId()) {
            viewModel_->selectDate(now);
        } else {
            render();
        }
    }
    watchForNextDay();
}

JournalRepositoryView::~JournalRepositoryView() {
    ++scrollToken_;
    // Whoever waits for the edits waits no longer for a view that is gone.
    editsSaved_.set();
}

void JournalRepositoryView::setViewModel(JournalViewModel* viewModel) {
    if (viewModel_ == viewModel && viewModel_) return;
    if (viewModel_) disconnect(viewModel_, nullptr, this, nullptr);
    viewModel_ = viewModel;
    params_.viewModel = viewModel;
    if (!viewModel_) return;
    connect(viewModel_, &JournalViewModel::changed, this, &JournalRepositoryView::render);
    viewModel_->start();
    render();
}

QDate JournalRepositoryView::today() const { return params_.clock->today(); }

QMargins JournalRepositoryView::contentMargins() const {
    const int width = scroll_->viewport()->width();
    if (width < 720) return QMargins(20, 12, 20, 28);
    if (width <= 820) return QMargins(32, 20, 32, 28);
    const int side = (width - 820) / 2;
    return QMargins(side, 20, side, 28);
}

bool JournalRepositoryView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        column_->setContentsMargins(contentMargins());
        buildVisibleDays();
    }
    return QWidget::eventFilter(watched, event);
}

QString JournalRepositoryView::selectedDateLabel() const {
    const QDate date = viewModel_ ? viewModel_->selectedDate() : today();
    const QString text =
        DateFormatter::formatSkeleton(date, QStringLiteral("MMMMd"), translations().locale());
    if (date == today()) {
        return i18n::tr(QStringLiteral("home.knowledge_base_page.quick_capture.today"),
                        {{QStringLiteral("date"), text}});
    }
    return text;
}

void JournalRepositoryView::render() {
    if (!viewModel_) return;
    column_->setContentsMargins(contentMargins());
    renderHeader();
    reconcileDays();
    const bool noDays = blocks_.isEmpty();
    empty_->setText(i18n::tr(QStringLiteral("repository_ui.no_notes")));
    empty_->setVisible(noDays);
    loading_->setVisible(viewModel_->isLoading());
    followSearchTarget();
    QPointer<JournalRepositoryView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->buildVisibleDays();
        self->checkNearEnd();
    });
}

void JournalRepositoryView::renderHeader() {
    const bool failed = viewModel_->error() || refreshError_;
    errorRow_->setVisible(failed);
    errorText_->setText(operationFailed(true));
    retry_->setText(i18n::tr(QStringLiteral("common.retry")));

    QuickNoteComposerParams composer;
    composer.dateLabel = selectedDateLabel();
    composer.hintText = i18n::tr(kHintKey);
    composer.onSubmit = [this](QString text, QList<PendingAttachment> files) {
        return submitQuickNote(text, files);
    };
    composer.onDateTap = [this] { pickDate(); };
    auto input = params_.attachmentInput;
    QPointer<JournalRepositoryView> self(this);
    if (input) {
        composer.onPickAttachments = [input, self](int count, qint64 bytes) {
            return input->pick(AttachmentPickOptions{bytes, count, false}, self.data());
        };
        composer.onPasteImage = [input](int count, qint64 bytes) {
            return input->pasteImage(bytes, count);
        };
    }
    composer.onRejected = [this](QList<RejectedAttachment> rejected) { reportRejected(rejected); };
    composer.attachTooltip = kAttachTooltip;
    composer.inputKey = QStringLiteral("journal-note-input");
    composer.submitKey = QStringLiteral("journal-add-note");
    composer_->setParams(composer);
}

int JournalRepositoryView::roughHeight(const JournalDayRecord& day) const {
    return roughHeading_ + int(day.notes.size()) * kRoughNoteHeight;
}

void JournalRepositoryView::reconcileDays(bool refresh) {
    if (reconciling_) return;
    QScopedValueRollback<bool> reconciling(reconciling_, true);
    const QList<JournalDayRecord> days = viewModel_->days();
    // The first fill of a feed on screen builds the blocks of the days in the view and within
    // its reach below; the others wait for the next frame, which so comes sooner.
    const bool firstFill = (blocks_.isEmpty() || daysWaiting_) && isVisible();
    const int viewHeight = qMax(1, scroll_->viewport()->height());
    const int reach = int((1 + kBuildAhead) * viewHeight);
    const int width = daysBox_->width();
    const int spacing = daysLayout_->spacing();
    // The view and its reach, and the distance beyond which blocks go, from the days' top.
    const int viewTop =
        scroll_->verticalScrollBar()->value() - daysBox_->mapTo(content_, QPoint(0, 0)).y();
    const int nearFrom = viewTop - int(kBuildAhead * viewHeight);
    const int nearTo = viewTop + viewHeight + int(kBuildAhead * viewHeight);
    const int keepFrom = viewTop - kKeepBlocksBeyond * viewHeight;
    const int keepTo = viewTop + viewHeight + kKeepBlocksBeyond * viewHeight;
    const std::optional<QString> target = viewModel_->searchTargetDayId();
    // A page of new days comes whole; a window widened by years (a search hit far back) makes
    // only the days around the view and the hit's day.
    qsizetype newDays = 0;
    for (const JournalDayRecord& day : days) newDays += blocks_.contains(day.documentId) ? 0 : 1;
    const bool allNew = newDays <= kWholeNewDays;
    int y = 0;
    qsizetype count = days.size();
    int slot = 0;
    int usedGaps = 0;
    int gapHeight = -1;
    auto closeGap = [&] {
        if (gapHeight < 0) return;
        QWidget* gap = gaps_[usedGaps - 1];
        gap->setFixedHeight(gapHeight);
        gapHeight = -1;
    };
    QHash<QString, JournalDayBlock*> kept;
    // A block shown while the days' layout is on lays all the days out again at once; the days
    // of a new page are laid out once, after the last of them.
    daysLayout_->setEnabled(false);
    for (int index = 0; index < days.size(); ++index) {
        const JournalDayRecord& day = days[index];
        if (firstFill && y > reach) {
            count = index;
            break;
        }
        JournalDayBlock* block = blocks_.value(day.documentId);
        const int rough = roughHeight(day);
        bool wanted = (target && *target == day.documentId) ||
                      (composerDayId_ && *composerDayId_ == day.documentId);
        if (block) {
            const int height = block->hasHeightForWidth() ? block->heightForWidth(width)
                                                          : block->sizeHint().height();
            wanted = wanted || block->isBusy() || !isVisible() ||
                     (y + height >= keepFrom && y <= keepTo);
        } else {
            wanted = wanted || allNew || (y + rough >= nearFrom && y <= nearTo);
        }
        if (!wanted) {
            // The day joins the gap before it, or opens one.
            if (gapHeight < 0) {
                if (usedGaps == gaps_.size()) {
                    auto* gap = new QWidget(daysBox_);
                    gap->setObjectName(QStringLiteral("journal-days-gap"));
                    gaps_ << gap;
                }
                QWidget* gap = gaps_[usedGaps++];
                if (daysLayout_->indexOf(gap) != slot) {
                    daysLayout_->removeWidget(gap);
                    daysLayout_->insertWidget(slot, gap);
                }
                gap->show();
                ++slot;
                gapHeight = rough;
            } else {
                gapHeight += spacing + rough;
            }
            y += rough + spacing;
            continue;
        }
        closeGap();
        blocks_.remove(day.documentId);
        if (block) {
            if (refresh) block->setDay(day);
        } else {
            block = new JournalDayBlock(this, day);
        }
        if (daysLayout_->indexOf(block) != slot) {
            daysLayout_->removeWidget(block);
            daysLayout_->insertWidget(slot, block);
        }
        ++slot;
        block->show();
        kept.insert(day.documentId, block);
        const int height =
            block->hasHeightForWidth() ? block->heightForWidth(width) : block->sizeHint().height();
        if (!block->isBuilt()) roughHeading_ = height - int(day.notes.size()) * kRoughNoteHeight;
        y += height + spacing;
    }
    closeGap();
    for (int index = usedGaps; index < gaps_.size(); ++index) {
        daysLayout_->removeWidget(gaps_[index]);
        gaps_[index]->hide();
    }
    // Hiding a block may move the scroll bar: the blocks leave the feed's hands first.
    const QHash<QString, JournalDayBlock*> gone = std::exchange(blocks_, kept);
    for (JournalDayBlock* block : gone) {
        daysLayout_->removeWidget(block);
        block->hide();
        block->deleteLater();
    }
    orderTabStops();
    daysLayout_->setEnabled(true);
    daysLayout_->activate();
    column_->activate();
    if (composerDayId_ && !blocks_.contains(*composerDayId_)) composerDayId_.reset();
    daysWaiting_ = count < days.size();
    if (daysWaiting_) {
        int height = 0;
        for (qsizetype index = count; index < days.size(); ++index)
            height += spacing + roughHeight(days[index]);
        waitingDays_->setFixedHeight(height - spacing);
        waitingDays_->show();
        postBuildAhead();
    } else {
        waitingDays_->hide();
    }
}

void JournalRepositoryView::settleContent() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    daysLayout_->activate();
    column_->activate();
    // The scroll area sizes its content and its range on this request.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(scroll_, &request);
}

void JournalRepositoryView::fillGapsNearView() {
    if (!viewModel_ || reconciling_ || daysWaiting_ || !isVisible()) return;
    const int top = scroll_->verticalScrollBar()->value();
    const int height = qMax(1, scroll_->viewport()->height());
    const int from = top - int(kBuildAhead * height);
    const int to = top + height + int(kBuildAhead * height);
    const QList<ItemSpan> spans = itemSpans();
    const bool near = std::any_of(spans.begin(), spans.end(), [&](const ItemSpan& span) {
        return gaps_.contains(span.widget) && span.bottom >= from && span.top <= to;
    });
    if (near) reconcileDays(false);
}

void JournalRepositoryView::keepingView(const std::function<void()>& change) {
    // The first day whose top is in the view stays where it is on screen (or the day the view
    // is in). Measured where the layout has put it: notes just built take their heights from
    // their widths only once they are laid out.
    QScrollBar* bar = scroll_->verticalScrollBar();
    // At the top nothing above the view can move it; laying the whole feed out for it on every
    // change would cost each write of a busy journal a full layout.
    if (bar->value() == 0 || keepingView_) {
        change();
        return;
    }
    // Settling the content changes the scroll range, whose handler builds days again: the
    // change below does that once.
    QScopedValueRollback<bool> keeping(keepingView_, true);
    settleContent();
    const int top = bar->value();
    const int bottom = top + scroll_->viewport()->height();
    auto topOf = [this](QWidget* widget) { return widget->mapTo(content_, QPoint(0, 0)).y(); };
    QPointer<QWidget> anchor;
    int anchorTop = 0;
    for (const ItemSpan& span : itemSpans()) {
        auto* block = qobject_cast<JournalDayBlock*>(span.widget);
        if (!block || topOf(block) + block->height() <= top) continue;
        if (topOf(block) >= bottom) break;
        anchor = block;
        anchorTop = topOf(block);
        if (anchorTop >= top) break;
    }
    change();
    if (!anchor) return;
    settleContent();
    if (anchor->isHidden() || topOf(anchor) == anchorTop) return;
    QScopedValueRollback<bool> reconciling(reconciling_, true);
    bar->setValue(bar->value() + topOf(anchor) - anchorTop);
}

void JournalRepositoryView::buildWaitingDays() {
    if (!daysWaiting_) return;
    daysWaiting_ = false;
    waitingDays_->hide();
    if (!viewModel_) return;
    reconcileDays();
    orderTabStops();
}

void JournalRepositoryView::orderTabStops() {
    if (tabOrderPosted_) return;
    tabOrderPosted_ = true;
    QTimer::singleShot(0, this, [this] {
        tabOrderPosted_ = false;
        const QList<QWidget*> composerStops = tab_order::stopsIn(composer_);
        if (!viewModel_ || composerStops.isEmpty()) return;
        QList<QWidget*> order{composerStops.last()};
        for (const JournalDayRecord& day : viewModel_->days()) {
            if (JournalDayBlock* block = blocks_.value(day.documentId)) order << block->tabStops();
        }
        tab_order::chain(order);
    });
}

int JournalRepositoryView::builtDays() const {
    int built = 0;
    for (JournalDayBlock* block : blocks_) built += block->isBuilt() ? 1 : 0;
    return built;
}

QList<JournalRepositoryView::ItemSpan> JournalRepositoryView::itemSpans() const {
    // Where the layout puts the days, from their own heights: days just added or changed are
    // otherwise still at their old places (or squeezed into the old height) until the layouts
    // and the scroll area have run.
    QList<ItemSpan> spans;
    int y = daysBox_->mapTo(content_, QPoint(0, 0)).y();
    const int width = daysBox_->width();
    for (int index = 0; index < daysLayout_->count(); ++index) {
        QWidget* widget = daysLayout_->itemAt(index)->widget();
        if (!widget || widget->isHidden()) continue;
        auto* block = qobject_cast<JournalDayBlock*>(widget);
        // The gaps and the days that wait have fixed heights.
        const int height = !block                       ? widget->minimumHeight()
                           : block->hasHeightForWidth() ? block->heightForWidth(width)
                                                        : block->sizeHint().height();
        spans.append({widget, y, y + height});
        y += height + daysLayout_->spacing();
    }
    return spans;
}

QList<JournalRepositoryView::DaySpan> JournalRepositoryView::daySpans() const {
    QList<DaySpan> spans;
    for (const ItemSpan& span : itemSpans()) {
        if (auto* block = qobject_cast<JournalDayBlock*>(span.widget))
            spans.append({block, span.top, span.bottom});
    }
    return spans;
}

void JournalRepositoryView::buildVisibleDays() { buildDays(false); }

void JournalRepositoryView::buildDays(bool ahead) {
    // The notes are made from the view model; without one (gone meanwhile) nothing is built.
    if (!viewModel_ || !firstFrameDrawn_ || reconciling_ || keepingView_) return;
    // Days made or built above the view would push what the user sees down.
    keepingView([this, ahead] { buildDaysNow(ahead); });
}

void JournalRepositoryView::buildDaysNow(bool ahead) {
    fillGapsNearView();
    const int top = scroll_->verticalScrollBar()->value();
    const int height = qMax(1, scroll_->viewport()->height());
    const int from = top - int(kBuildAhead * height);
    const int to = top + height + int(kBuildAhead * height);
    const int releaseFrom = top - int(kReleaseBeyond * height);
    const int releaseTo = top + height + int(kReleaseBeyond * height);
    // The nearest day around the view that waits, by its distance from the view.
    JournalDayBlock* nearest = nullptr;
    int nearestDistance = 0;
    int waiting = 0;
    bool builtInView = false;
    for (const DaySpan& span : daySpans()) {
        if (span.bottom >= top && span.top <= top + height) {
            builtInView = builtInView || !span.block->isBuilt();
            span.block->setBuilt(true);
        } else if (span.bottom >= from && span.top <= to) {
            if (span.block->isBuilt()) continue;
            ++waiting;
            const int distance = span.bottom < top ? top - span.bottom : span.top - (top + height);
            if (!nearest || distance < nearestDistance) {
                nearest = span.block;
                nearestDistance = distance;
            }
        } else if ((span.bottom < releaseFrom || span.top > releaseTo) && !span.block->isBusy()) {
            span.block->setBuilt(false);
        }
    }
    // The days around the view wait for the next frame, which so shows the days in the view
    // sooner; then they come a few notes at a time, the nearest day first, so that paints and
    // the user's input get their turn between them.
    if (ahead && nearest && nearest->buildPart(kNotesBuiltAhead)) --waiting;
    if (waiting > 0) postBuildAhead();
    if (!firstDaysReported_ && !viewModel_->isLoading() && isVisible()) {
        firstDaysReported_ = true;
        // The notes just built show in the next frame; the days around the view wait for it.
        if (builtInView) {
            firstDaysFramePending_ = true;
            QPointer<JournalRepositoryView> self(this);
            afterNextFrame(window(), [self] {
                if (!self) return;
                self->firstDaysFramePending_ = false;
                if (self->aheadDeferred_) {
                    self->aheadDeferred_ = false;
                    self->postBuildAhead();
                }
            });
        }
        if (params_.onFirstDaysBuilt) params_.onFirstDaysBuilt();
    }
}

void JournalRepositoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (firstFrameAwaited_) return;
    firstFrameAwaited_ = true;
    QPointer<JournalRepositoryView> self(this);
    afterNextFrame(window(), [self] {
        if (!self) return;
        self->firstFrameDrawn_ = true;
        self->buildVisibleDays();
        self->checkNearEnd();
    });
}

void JournalRepositoryView::postBuildAhead() {
    if (aheadPosted_) return;
    aheadPosted_ = true;
    // At low priority the build is queued behind the pending paint.
    QCoreApplication::postEvent(this, new QEvent(buildAheadEvent()), Qt::LowEventPriority);
}

bool JournalRepositoryView::event(QEvent* event) {
    if (event->type() == buildAheadEvent()) {
        aheadPosted_ = false;
        if (firstDaysFramePending_) {
            aheadDeferred_ = true;
            return true;
        }
        const bool waited = daysWaiting_;
        buildWaitingDays();
        buildDays(true);
        if (waited) checkNearEnd();
        return true;
    }
    return QWidget::event(event);
}

void JournalRepositoryView::checkNearEnd() {
    // Days still waiting for the next frame are not the end.
    if (!viewModel_ || !isVisible() || daysWaiting_ || reconciling_) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    // The range as the days will be laid out: a page just added has not grown it yet.
    const QList<ItemSpan> spans = itemSpans();
    const int laidOut = spans.isEmpty() ? 0 : spans.last().bottom - scroll_->viewport()->height();
    if (qMax(bar->maximum(), laidOut) - bar->value() < kLoadMoreWithin) viewModel_->loadMore();
}

void JournalRepositoryView::followSearchTarget() {
    std::optional<QString> signature;
    if (const auto& day = viewModel_->searchTargetDayId()) {
        signature = *day + QLatin1Char('|') + viewModel_->searchTargetNoteId().value_or(QString()) +
                    QLatin1Char('|') + QString::number(viewModel_->revealGeneration());
    }
    if (signature == lastTargetSignature_) return;
    lastTargetSignature_ = signature;
    const int token = ++scrollToken_;
    if (!signature) return;
    QPointer<JournalRepositoryView> self(this);
    QTimer::singleShot(0, this, [self, token] {
        if (self && self->scrollToken_ == token) self->scrollToTarget(token);
    });
}

QCoro::Task<void> JournalRepositoryView::scrollToTarget(int token) {
    QPointer<JournalRepositoryView> self(this);
    QScrollBar* bar = scroll_->verticalScrollBar();
    bar->setValue(0);
    while (self && scrollToken_ == token) {
        // The end of the next frame: layouts have settled.
        AsyncEvent frame;
        QTimer::singleShot(16, [frame]() mutable { frame.set(); });
        co_await frame;
        if (!self || scrollToken_ != token || !viewModel_) co_return;
        buildWaitingDays();
        const auto dayId = viewModel_->searchTargetDayId();
        JournalDayBlock* block = dayId ? blocks_.value(*dayId) : nullptr;
        if (block) {
            // Days built around the target change the heights above it: aligned again until
            // the place holds.
            for (int settle = 0; settle < 10; ++settle) {
                block->setBuilt(true);
                buildVisibleDays();
                // The range must take the days made meanwhile before the day is scrolled to.
                settleContent();
                const int y = block->mapTo(content_, QPoint(0, 0)).y();
                const int wanted =
                    qBound(0, y - int(0.1 * scroll_->viewport()->height()), bar->maximum());
                if (wanted == bar->value() && settle > 0) co_return;
                bar->setValue(wanted);
                AsyncEvent settled;
                QTimer::singleShot(16, [settled]() mutable { settled.set(); });
                co_await settled;
                if (!self || scrollToken_ != token) co_return;
            }
            co_return;
        }
        const int next =
            qBound(0, bar->value() + int(0.8 * scroll_->viewport()->height()), bar->maximum());
        if (next <= bar->value()) co_return;
        bar->setValue(next);
    }
}

void JournalRepositoryView::openDayComposer(const QString& documentId) {
    const std::optional<QString> previous = composerDayId_;
    composerDayId_ = documentId;
    if (previous) {
        if (JournalDayBlock* block = blocks_.value(*previous)) block->render();
    }
    if (JournalDayBlock* block = blocks_.value(documentId)) block->render();
}

void JournalRepositoryView::closeDayComposer() {
    const std::optional<QString> previous = composerDayId_;
    composerDayId_.reset();
    if (previous) {
        if (JournalDayBlock* block = blocks_.value(*previous)) block->render();
    }
}

QCoro::Task<void> JournalRepositoryView::refresh() {
    QPointer<JournalRepositoryView> self(this);
    refreshError_ = nullptr;
    QPointer<JournalViewModel> model = viewModel_;
    if (model) co_await model->restart();
    if (!self) co_return;
    if (params_.refreshOnline) {
        auto online = params_.refreshOnline;
        try {
            co_await online();
        } catch (...) {
            if (self) refreshError_ = std::current_exception();
        }
    }
    if (self) render();
}

QCoro::Task<void> JournalRepositoryView::pickDate() {
    if (!viewModel_) co_return;
    QPointer<JournalRepositoryView> self(this);
    const QDate last = params_.clock->localNow().addDays(3650).date();
    const std::optional<QDate> chosen = co_await vellumby::pickDate(
        this, viewModel_->selectedDate(), kFirstPickableDate, last,
        {QStringLiteral("journal_date_picker"), QStringLiteral("journal_date_calendar"),
         QStringLiteral("journal_date_cancel"), QStringLiteral("journal_date_ok")});
    if (!self || !chosen || !viewModel_) co_return;
    co_await viewModel_->selectDate(*chosen);
}

QCoro::Task<void> JournalRepositoryView::submitQuickNote(QString text,
                                                         QList<PendingAttachment> files) {
    QPointer<JournalRepositoryView> self(this);
    QPointer<JournalViewModel> model = viewModel_;
    if (!model) co_return;
    auto adapter = params_.attachmentUi;
    std::optional<JournalNoteRecord> created;
    std::exception_ptr failure;
    try {
        auto adding = model->addNote(text, !files.isEmpty());
        created = co_await std::move(adding);
        if (!files.isEmpty()) {
            if (!adapter) throw StateError(QStringLiteral("Attachments are unavailable"));
            auto attaching = adapter->add(created->id, RepositoryAttachmentParentType::note, files);
            co_await std::move(attaching);
        }
        if (model) co_await model->selectDate(params_.clock->today());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (created && model) {
        // No half-saved note: the note goes again (a failure of that is ignored).
        try {
            co_await model->deleteNote(created->id);
        } catch (...) {
        }
    }
    if (self) {
        showSnackBar(this, {i18n::tr(QStringLiteral("home.knowledge_base_page.quick_capture.error"),
                                     {{QStringLiteral("error"), operationFailed(true)}})});
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> JournalRepositoryView::submitDayNote(QString documentId, QDate date,
                                                       QString text) {
    QPointer<JournalRepositoryView> self(this);
    QPointer<JournalViewModel> model = viewModel_;
    if (!model) co_return;
    std::exception_ptr failure;
    try {
        auto adding = model->addNoteToDate(date, text, false);
        co_await std::move(adding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    if (failure) {
        showFailure();
        std::rethrow_exception(failure);
    }
    if (composerDayId_ == documentId) closeDayComposer();
}

void JournalRepositoryView::showFailure() { showSnackBar(this, {operationFailed(false)}); }

void JournalRepositoryView::reportRejected(const QList<RejectedAttachment>& rejected) {
    if (rejected.isEmpty()) return;
    showSnackBar(this, {attachment_display::rejectedText(rejected)});
}

QCoro::Task<void> JournalRepositoryView::saveEdit(JournalNoteRecord record, QString content) {
    QPointer<JournalRepositoryView> self(this);
    QPointer<JournalViewModel> model = viewModel_;
    if (!model) co_return;
    if (content.trimmed().isEmpty()) {
        // Emptying a note deletes it: only once the user says so.
        if (closing_) {
            restoreNote(record.id);
            co_return;
        }
        const bool confirmed = co_await confirm(
            this, i18n::tr(QStringLiteral("home.knowledge_base_page.note.delete_dialog.message")),
            i18n::tr(QStringLiteral("home.knowledge_base_page.note.delete_dialog.title")));
        if (!self) co_return;
        if (!confirmed || !model) {
            restoreNote(record.id);
            co_return;
        }
    }
    if (savingEdits_++ == 0) editsSaved_ = AsyncEvent();
    bool failed = false;
    JournalNoteEditOutcome outcome = JournalNoteEditOutcome::saved;
    try {
        outcome = co_await model->updateNote(record, content);
    } catch (...) {
        failed = true;
    }
    if (!self) co_return;
    if (--savingEdits_ == 0) editsSaved_.set();
    if (failed) {
        showFailure();
    } else if (outcome == JournalNoteEditOutcome::awaitsDecision) {
        showSnackBar(this,
                     {i18n::tr(QStringLiteral("home.knowledge_base_page.note.edit_conflict"))});
    } else if (outcome == JournalNoteEditOutcome::savedAsNewNote) {
        showSnackBar(this,
                     {i18n::tr(QStringLiteral("home.knowledge_base_page.note.saved_as_new"))});
    }
}

void JournalRepositoryView::restoreNote(const QString& noteId) {
    for (JournalDayBlock* block : std::as_const(blocks_)) {
        const QList<JournalNoteRecord>& notes = block->day().notes;
        if (std::any_of(notes.begin(), notes.end(),
                        [&](const JournalNoteRecord& note) { return note.id == noteId; }))
            block->render();
    }
}

QCoro::Task<void> JournalRepositoryView::saveUnsavedText() {
    closing_ = true;
    for (NoteWidget* note : findChildren<NoteWidget*>()) {
        if (note->isEditing()) note->leaveEditing(note->field()->toPlainText());
    }
    QPointer<JournalRepositoryView> self(this);
    if (savingEdits_ > 0) {
        const AsyncEvent saved = editsSaved_;
        co_await saved;
    }
    // Edits that failed before and are still shown as the notes' texts are tried once more.
    QPointer<JournalViewModel> model = viewModel_;
    if (self && model) co_await model->saveRejectedDrafts();
    // The window may stay open when something is left unsaved: notes emptied from now on ask
    // again before they go.
    if (self) closing_ = false;
}

bool JournalRepositoryView::holdsUnsavedText() const {
    return viewModel_ && viewModel_->hasRejectedDrafts();
}

QCoro::Task<void> JournalRepositoryView::toggleTask(QString id, bool completed) {
    QPointer<JournalRepositoryView> self(this);
    QPointer<JournalViewModel> model = viewModel_;
    if (!model) co_return;
    bool failed = false;
    try {
        co_await model->setTaskCompleted(id, completed);
    } catch (...) {
        failed = true;
    }
    if (failed && self) showFailure();
}

QCoro::Task<void> JournalRepositoryView::convertToNote(QString id) {
    QPointer<JournalRepositoryView> self(this);
    QPointer<JournalViewModel> model = viewModel_;
    if (!model) co_return;
    bool failed = false;
    try {
        co_await model->convertTaskToNote(id);
    } catch (...) {
        failed = true;
    }
    if (failed && self) showFailure();
}

QCoro::Task<void> JournalRepositoryView::convertToTask(JournalNoteRecord record, QDate dayDate) {
    if (convertingIds_.contains(record.id)) co_return;
    QPointer<JournalRepositoryView> self(this);
    QPointer<JournalViewModel> model = viewModel_;
    if (!model) co_return;
    convertingIds_.insert(record.id);
    bool failed = false;
    try {
        auto loading = model->loadTaskCategories();
        const QList<CategoryRecord> categories = co_await std::move(loading);
        if (self && model && viewModel_ == model) {
            CreateTaskDialogOptions options;
            options.initialDate = dayDate;
            options.categoryLookup = journalCategoryLookup(categories);
            options.initialText = model->rejectedNoteDraft(record.id).value_or(record.rawContent);
            options.clock = params_.clock;
            const QTimeZone zone = params_.clock->timeZone();
            // The task's day as saved, for the message that says where it went.
            auto savedDay = std::make_shared<std::optional<QDate>>();
            options.onSave = [model, record, zone, savedDay](
                                 QString text, std::optional<QDateTime> at,
                                 std::optional<QString> categoryId,
                                 std::optional<QString> rule) -> QCoro::Task<void> {
                if (!model) throw StateError(QStringLiteral("Note conversion unavailable"));
                *savedDay = at ? std::optional<QDate>(at->date()) : std::nullopt;
                std::optional<QDateTime> local;
                if (at) local = QDateTime(at->date(), at->time(), zone);
                co_await model->convertNoteToTask(record, categoryId, rule, local, text);
            };
            auto showing = showCreateTaskDialog(this, options);
            const bool saved = co_await std::move(showing);
            if (saved && self && viewModel_ == model) {
                showSnackBar(this, {taskPlaceMessage(*savedDay, true, params_.clock->today())});
            }
        }
    } catch (...) {
        failed = true;
    }
    if (!self) co_return;
    if (failed) showFailure();
    convertingIds_.remove(record.id);
}

NoteWidgetParams JournalRepositoryView::noteParams(const JournalDayRecord& day,
                                                   const JournalNoteRecord& record) {
    NoteWidgetParams params;
    const std::optional<QString> draft = viewModel_->rejectedNoteDraft(record.id);
    params.note = Note(draft.value_or(record.rawContent), record.createdAt, record.id,
                       record.taskStatus.has_value());
    params.unsaved = draft.has_value();
    params.taskStatus = record.taskStatus;
    params.category = record.category;
    params.scheduledDate = record.scheduledDate;
    params.scheduledLocalTime = record.scheduledLocalTime;
    params.utcOffset = record.utcOffset;
    const auto time = TaskSchedule::localTime(record.scheduledLocalTime);
    if (record.scheduledDate && time) {
        const TaskSchedule::Shown shown = TaskSchedule::shown(
            *record.scheduledDate, *time, record.utcOffset, params_.clock->timeZone());
        params.scheduledDate = shown.wallClock.date();
        params.scheduledLocalTime = shown.wallClock.time().toString(QStringLiteral("HH:mm"));
        params.utcOffset = shown.utcOffset;
    }
    params.recurrenceRule = record.recurrenceRule;
    // The save takes the note as the user saw it when the editing started: its text (or, for
    // an edit that was not stored, the stored text the edit was made over) and its version.
    const bool unsaved = draft.has_value();
    params.onChanged = [this, record, unsaved](Note shown, Note edited) {
        JournalNoteRecord read = record;
        if (!unsaved) read.rawContent = shown.content();
        saveEdit(read, edited.content());
    };
    const auto& targetDay = viewModel_->searchTargetDayId();
    const auto& targetNote = viewModel_->searchTargetNoteId();
    if (targetDay == day.documentId && (!targetNote || *targetNote == record.id))
        params.highlightKeywords = viewModel_->searchKeywords();
    const bool pending = viewModel_->taskPending(record.id);
    const QString id = record.id;
    if (!pending) {
        if (!TaskSchedule::repeats(record.recurrenceRule)) {
            params.onToggle = [this, id](bool completed) { toggleTask(id, completed); };
        }
        if (record.taskStatus) {
            params.onConvertToNote = [this, id] { convertToNote(id); };
        } else {
            const QDate date = day.date;
            params.onConvertToTask = [this, record, date] { convertToTask(record, date); };
        }
    }
    params.onOpenWikiLink = params_.onOpenWikiLink;
    params.pageExists = params_.pageExists;
    params.attachmentUi = params_.attachmentUi;
    params.attachmentInput = params_.attachmentInput;
    params.readOnly = false;
    return params;
}

// A day block.

JournalDayBlock::JournalDayBlock(JournalRepositoryView* feed, JournalDayRecord day)
    : QFrame(feed->daysBox_), feed_(feed), day_(std::move(day)) {
    // Its bottom line comes from the app's style sheet.
    setObjectName(QStringLiteral("journal-day-") + day_.documentId);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(8);
    auto* heading = new QHBoxLayout();
    header_ = new JournalDateHeader(QString(), false, false, this);
    menu_ = makeIconButton(QStringLiteral("more_horiz"),
                           i18n::tr(QStringLiteral("home.knowledge_base_page.note.tooltips.more")),
                           this);
    menu_->setObjectName(QStringLiteral("journal-day-menu-") + day_.documentId);
    connect(menu_, &QToolButton::clicked, this, [this] { showMenu(); });
    heading->addWidget(header_, 1);
    heading->addWidget(menu_);
    column->addLayout(heading);
    composerBox_ = new QWidget(this);
    auto* composerColumn = new QVBoxLayout(composerBox_);
    composerColumn->setContentsMargins(0, 0, 0, 0);
    composerBox_->hide();
    column->addWidget(composerBox_);
    notesBox_ = new QWidget(this);
    notesLayout_ = new QVBoxLayout(notesBox_);
    notesLayout_->setContentsMargins(0, 0, 0, 0);
    notesLayout_->setSpacing(4);
    column->addWidget(notesBox_);
    placeholder_ = new QWidget(this);
    column->addWidget(placeholder_);
    render();
}

QSize JournalDayBlock::sizeHint() const {
    const QWidget* days = feed_->daysBox_;
    return sizeHintAtWidth(this, days->testAttribute(Qt::WA_Resized) ? days->width() : 0);
}

void JournalDayBlock::setDay(JournalDayRecord day) {
    day_ = std::move(day);
    render();
}

NoteWidget* JournalDayBlock::noteView(const QString& noteId) const {
    // Notes made ahead of the day's building are not shown yet.
    QFrame* container = built_ ? containers_.value(noteId) : nullptr;
    return container ? container->findChild<NoteWidget*>() : nullptr;
}

bool JournalDayBlock::isBusy() const {
    if (composer_) return true;
    if (!built_) return false;
    for (QFrame* container : containers_) {
        auto* view = container->findChild<NoteWidget*>();
        // Typing, an open panel, or attachments whose list and pictures would be fetched again.
        if (view && (view->isEditing() || view->showsAttachments() || view->hasAttachments()))
            return true;
    }
    return false;
}

void JournalDayBlock::setBuilt(bool built) {
    // A day not built lets go of the notes made for it meanwhile as well.
    if (built == built_ && (built || containers_.isEmpty())) return;
    built_ = built;
    renderNotes();
}

bool JournalDayBlock::buildPart(int most) {
    if (built_) return true;
    int made = 0;
    for (const JournalNoteRecord& record : day_.notes) {
        if (containers_.contains(record.id)) continue;
        if (made == most) return false;
        // In the notes box, which stays hidden until the day is built; polished now, so that
        // showing the day later does not do it for all of its notes at once.
        QFrame* container = makeNoteContainer(record);
        container->ensurePolished();
        containers_.insert(record.id, container);
        madeAhead_.insert(record.id);
        ++made;
    }
    setBuilt(true);
    return true;
}

QFrame* JournalDayBlock::makeNoteContainer(const JournalNoteRecord& record) {
    auto* container = new NoteContainer(notesBox_);
    container->setObjectName(QStringLiteral("journal-note-") + record.id);
    auto* inside = new QVBoxLayout(container);
    inside->setContentsMargins(8, 6, 4, 6);
    inside->addWidget(new NoteWidget(feed_->noteParams(day_, record), container));
    return container;
}

void JournalDayBlock::render() {
    const QDate today = feed_->today();
    const QString label = DateFormatter::formatWithRelative(day_.date, translations().locale(),
                                                            today, translations());
    header_->set(label, day_.date == today, false);
    const bool composing = feed_->composerDayId_ == day_.documentId;
    if (composing && !composer_) {
        composer_ = new QuickNoteComposer({}, composerBox_);
        composer_->setObjectName(QStringLiteral("journal-draft-") + day_.documentId);
        composerBox_->layout()->addWidget(composer_);
        auto* cancel =
            makeButton(ButtonStyle::text, i18n::tr(QStringLiteral("common.cancel")), composerBox_);
        cancel->setObjectName(QStringLiteral("journal-day-note-cancel"));
        connect(cancel, &QPushButton::clicked, this, &JournalDayBlock::putComposerAway);
        composerBox_->layout()->addWidget(cancel);
        composerBox_->layout()->setAlignment(cancel, Qt::AlignRight);
    } else if (!composing && composer_) {
        QLayout* layout = composerBox_->layout();
        while (layout->count() > 0) {
            QLayoutItem* item = layout->takeAt(0);
            if (QWidget* widget = item->widget()) {
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
        composer_ = nullptr;
    }
    if (composer_) {
        QuickNoteComposerParams params;
        params.dateLabel = label;
        params.hintText = i18n::tr(kHintKey);
        const QString documentId = day_.documentId;
        const QDate date = day_.date;
        QPointer<JournalRepositoryView> feed(feed_);
        params.onSubmit = [feed, documentId, date](QString text,
                                                   QList<PendingAttachment>) -> QCoro::Task<void> {
            if (feed) co_await feed->submitDayNote(documentId, date, text);
        };
        params.attachTooltip = kAttachTooltip;
        params.inputKey = QStringLiteral("journal-day-note-input");
        params.submitKey = QStringLiteral("journal-day-note-submit");
        params.autofocus = true;
        params.onCancel = [this] { putComposerAway(); };
        composer_->setParams(params);
    }
    composerBox_->setVisible(composer_ != nullptr);
    renderNotes();
}

void JournalDayBlock::renderNotes() {
    // Every widget shown inside a shown parent lays out its ancestors again at once, up to the
    // window: the whole feed. So the notes are built while their box is hidden and the box is
    // shown once, and a box that goes is hidden before its notes go.
    if (!built_) {
        // Roughly the height the notes will take, so the scroll range stays near.
        placeholder_->setFixedHeight(int(day_.notes.size()) * kRoughNoteHeight);
        placeholder_->show();
        notesBox_->hide();
        for (QFrame* gone : containers_.values() + dividers_) {
            gone->hide();
            gone->deleteLater();
        }
        containers_.clear();
        madeAhead_.clear();
        dividers_.clear();
        while (notesLayout_->count() > 0) delete notesLayout_->takeAt(0);
        feed_->orderTabStops();
        return;
    }
    // The containers are kept by note id and the dividers are used again; only what is new
    // is made.
    while (notesLayout_->count() > 0) delete notesLayout_->takeAt(0);
    QHash<QString, QFrame*> kept;
    const auto& target =
        feed_->viewModel_ ? feed_->viewModel_->searchTargetNoteId() : std::optional<QString>();
    const qsizetype wantedDividers = qMax<qsizetype>(0, day_.notes.size() - 1);
    while (dividers_.size() > wantedDividers) {
        QFrame* line = dividers_.takeLast();
        line->hide();
        line->deleteLater();
    }
    while (dividers_.size() < wantedDividers) dividers_ << divider(notesBox_);
    for (int index = 0; index < day_.notes.size(); ++index) {
        const JournalNoteRecord& record = day_.notes[index];
        if (index > 0) {
            notesLayout_->addWidget(dividers_[index - 1]);
            dividers_[index - 1]->show();
        }
        auto* container = static_cast<NoteContainer*>(containers_.take(record.id));
        if (!container) {
            container = static_cast<NoteContainer*>(makeNoteContainer(record));
        } else if (!madeAhead_.contains(record.id)) {
            container->findChild<NoteWidget*>()->setParams(feed_->noteParams(day_, record));
        }
        container->setTinted(target && *target == record.id);
        notesLayout_->addWidget(container);
        container->show();
        kept.insert(record.id, container);
    }
    for (QFrame* gone : std::as_const(containers_)) {
        gone->hide();
        gone->deleteLater();
    }
    containers_ = kept;
    madeAhead_.clear();
    placeholder_->hide();
    notesBox_->show();
    feed_->orderTabStops();
}

QList<QWidget*> JournalDayBlock::tabStops() const {
    QList<QWidget*> stops{menu_};
    if (composer_) stops << tab_order::stopsIn(composerBox_);
    // Notes made ahead of the day's building wait out of sight.
    if (!built_) return stops;
    for (const JournalNoteRecord& note : day_.notes) {
        if (QFrame* container = containers_.value(note.id)) stops << tab_order::stopsIn(container);
    }
    return stops;
}

void JournalDayBlock::putComposerAway() {
    // The keyboard moves before the composer goes, so that it does not fall to whatever
    // follows the composer.
    menu_->setFocus(Qt::OtherFocusReason);
    feed_->closeDayComposer();
}

QCoro::Task<void> JournalDayBlock::showMenu() {
    QPointer<JournalDayBlock> self(this);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("journal-day-menu-popup"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addChoice(menu, QStringLiteral("add"),
              i18n::tr(QStringLiteral("home.knowledge_base_page.tooltips.add_note")),
              material_icons::icon(QStringLiteral("add")));
    const QPoint at = menu_->mapToGlobal(QPoint(0, menu_->height()));
    const QString chosen = co_await choose(menu, at);
    if (!self || chosen != QLatin1String("add")) co_return;
    feed_->openDayComposer(day_.documentId);
}

}  // namespace vellumby
