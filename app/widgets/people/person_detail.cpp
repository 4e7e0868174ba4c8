#include "widgets/people/person_detail.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/people/people_display_rules.h"
#include "ui/people/people_form_fields.h"
#include "utils/date_time_utils.h"
#include "widgets/breaking_label.h"
#include "widgets/buttons.h"
#include "widgets/flow_layout.h"
#include "widgets/grow_when_scrolled.h"
#include "widgets/material_icon.h"
#include "widgets/people/person_avatar.h"
#include "widgets/popup_menu.h"
#include "widgets/tab_order.h"

namespace vellumby {

namespace {

QCoro::Task<bool> notAdded() { co_return false; }

QColor muted() { return QColor::fromRgba(theme::kSecondaryText); }

// A word-wrapped label that keeps its heights for the widths it was asked about: every layout
// pass of the detail asks each label of the timeline for its height at several widths, and
// each answer of a plain label lays its text out anew. A word longer than the line (a long name
// of a place, an address) breaks inside it, as a BreakingLabel breaks it, instead of making the
// detail wider than a narrow window.
class DetailLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override {
        const QSize least = QLabel::minimumSizeHint();
        const QMargins margins = contentsMargins();
        return {qMin(least.width(), fontMetrics().maxWidth() + margins.left() + margins.right()),
                least.height()};
    }

    int heightForWidth(int width) const override {
        const QString shown = text();
        if (shown != heightsText_) {
            heights_.clear();
            heightsText_ = shown;
        }
        for (const auto& [known, height] : heights_)
            if (known == width) return height;
        const QMargins margins = contentsMargins();
        const int height = hasWordWiderThan(*this, width - margins.left() - margins.right())
                               ? brokenHeight(*this, width)
                               : QLabel::heightForWidth(width);
        if (heights_.size() >= kKeptHeights) heights_.removeFirst();
        heights_.append({width, height});
        return height;
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (hasWordWiderThan(*this, contentsRect().width()))
            paintBrokenLines(*this);
        else
            QLabel::paintEvent(event);
    }

    bool event(QEvent* event) override {
        switch (event->type()) {
            case QEvent::Polish:
            case QEvent::FontChange:
            case QEvent::StyleChange:
            case QEvent::ContentsRectChange:
            case QEvent::LayoutDirectionChange:
                heights_.clear();
                break;
            default:
                break;
        }
        return QLabel::event(event);
    }

private:
    static constexpr qsizetype kKeptHeights = 8;
    mutable QString heightsText_;
    mutable QList<std::pair<int, int>> heights_;
};

QLabel* mutedLabel(const QString& text, QWidget* parent) {
    auto* label = new DetailLabel(text, parent);
    label->setWordWrap(true);
    theme::setTextRole(label, theme::TextRole::secondary);
    return label;
}

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new DetailLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Whether two events show alike in the timeline (their creation time is not shown).
bool sameShownEvent(const PersonEvent& a, const PersonEvent& b) {
    return a.id() == b.id() && a.occurredOn() == b.occurredOn() && a.title() == b.title() &&
           a.details() == b.details();
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) people_form::discard(widget);
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

// The edit/delete menu of a button: runs the chosen entry's callback.
QCoro::Task<void> editDeleteMenu(QPointer<QToolButton> button, std::function<void()> onEdit,
                                 std::function<void()> onDelete) {
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("people-menu"));
    addChoice(menu, QStringLiteral("edit"), i18n::tr("common.edit"));
    addChoice(menu, QStringLiteral("delete"), i18n::tr("common.delete"));
    auto choosing = choose(menu, button->mapToGlobal(QPoint(0, button->height())));
    const QString value = co_await std::move(choosing);
    if (!button) co_return;
    if (value == QLatin1String("edit") && onEdit) onEdit();
    if (value == QLatin1String("delete") && onDelete) onDelete();
}

QToolButton* makeMenuButton(QWidget* parent, std::function<void()> onEdit,
                            std::function<void()> onDelete) {
    QToolButton* button =
        makeIconButton(QStringLiteral("more_vert"), i18n::tr("people.more"), parent);
    QObject::connect(button, &QToolButton::clicked, button,
                     [button, onEdit, onDelete] { editDeleteMenu(button, onEdit, onDelete); });
    return button;
}

// One event of the timeline: a round marker in the person's colour and a line down to the
// next item on the left; the date with the menu, the title and the details on the right.
class TimelineItem : public QWidget {
public:
    static constexpr int kRail = 44;
    static constexpr int kMarker = 32;

    TimelineItem(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int centre = kRail / 2;
        painter.setPen(QPen(QColor::fromRgba(theme::kOutline), 2));
        painter.drawLine(QPoint(centre, kMarker + 4), QPoint(centre, height()));
        QColor fill = colour_;
        fill.setAlphaF(0.16f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        const QRect marker(centre - kMarker / 2, 2, kMarker, kMarker);
        painter.drawEllipse(marker);
        painter.setFont(material_icons::font(18));
        painter.setPen(colour_);
        painter.drawText(marker, Qt::AlignCenter, QStringLiteral("chat_bubble_outline"));
    }

private:
    QColor colour_;
};

}  // namespace

PersonDetail::PersonDetail(std::shared_ptr<const Clock> clock, QWidget* parent)
    : QWidget(parent), clock_(std::move(clock)), scroll_(new QScrollArea(this)) {
    setObjectName(QStringLiteral("person-detail"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the controls inside, which it brings into view; the area itself shows no
    // mark of the keyboard.
    scroll_->setFocusPolicy(Qt::NoFocus);
    auto* page = new QWidget();
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(page);
    content_->setMaximumWidth(kMaxWidth);
    centring->addStretch(0);
    centring->addWidget(content_, 1);
    centring->addStretch(0);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(20, 20, 20, 32);
    column->setSpacing(16);
    top_ = new QVBoxLayout();
    top_->setSpacing(16);
    column->addLayout(top_);
    composerSlot_ = new QVBoxLayout();
    column->addLayout(composerSlot_);
    bottom_ = new QVBoxLayout();
    bottom_->setSpacing(12);
    column->addLayout(bottom_);
    column->addStretch(1);
    scroll_->setWidget(page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    content_->hide();
    // A long history is built a batch of events at a time as the user scrolls towards its end.
    growWhenScrolled(scroll_, this, [this] { growTimelineNearEnd(); });
    connect(&translations(), &TranslationService::localeChanged, this, [this] {
        if (person_) render();
    });
}

void PersonDetail::setPerson(Person person, QList<PersonEvent> events, PersonDetailActions actions,
                             std::optional<QString> highlightedEventId) {
    const QString identity = person.id() + QLatin1Char('-') + formatIsoInstant(person.updatedAt());
    const bool fresh = identity != identity_ || !composer_;
    // A reload that brings what is shown already (the screen's own change coming back from
    // the store) leaves the sections as they are: rebuilding them costs a long history tens of
    // milliseconds and moves the keyboard away from the entry it was on.
    const bool samePerson = !fresh && person_ && *person_ == person &&
                            highlightedEventId_ == highlightedEventId &&
                            renderedDay_ == clock_->today();
    const bool unchanged = samePerson && std::equal(events_.begin(), events_.end(), events.begin(),
                                                    events.end(), sameShownEvent);
    // Only the history changed (an entry added, edited or deleted): the timeline's other items
    // stay, the header and the about section too.
    const bool historyOnly = samePerson && !unchanged && timeline_ && !events.isEmpty();
    identity_ = identity;
    person_ = std::move(person);
    QList<PersonEvent> shown = std::exchange(events_, std::move(events));
    actions_ = std::move(actions);
    highlightedEventId_ = std::move(highlightedEventId);
    if (fresh) {
        aboutExpanded_ = false;
        reachedEvents_ = 0;
        if (composer_) people_form::discard(composer_);
        PeopleQuickEventComposer::Config config;
        config.submit = [this](QString text, QDate day) -> QCoro::Task<bool> {
            if (!actions_.quickAdd) return notAdded();
            return actions_.quickAdd(std::move(text), day);
        };
        composer_ = new PeopleQuickEventComposer(config, clock_, content_);
        composerSlot_->addWidget(composer_);
    }
    if (unchanged) return;
    if (historyOnly && updateTimeline(shown)) return;
    render();
    if (fresh) scroll_->verticalScrollBar()->setValue(0);
}

void PersonDetail::clear() {
    person_.reset();
    identity_.clear();
    highlighted_ = nullptr;
    timeline_ = nullptr;
    timelineItems_.clear();
    reachedEvents_ = 0;
    clearLayout(top_);
    clearLayout(bottom_);
    if (composer_) people_form::discard(composer_);
    content_->hide();
}

void PersonDetail::render() {
    if (!person_) return;
    const int scrolled = scroll_->verticalScrollBar()->value();
    renderedDay_ = clock_->today();
    content_->show();
    if (composer_) {
        const QString today = people_display::formatDate(clock_->today(), QStringLiteral("MMMMd"));
        composer_->setTexts(
            i18n::tr(QStringLiteral("people.quick_event.today"), {{QStringLiteral("date"), today}}),
            i18n::tr("people.quick_event.hint"), i18n::tr("people.quick_event.add"));
    }
    renderHeader();
    renderAbout();
    renderHistory();
    // The sections made anew join the end of the focus chain, after the composer that stays.
    orderTabs();
    // The rebuilt sections keep the place the user scrolled to.
    settleLayout();
    scroll_->verticalScrollBar()->setValue(scrolled);
}

void PersonDetail::settleLayout() {
    // New sections would only be shown from the event loop; they are shown now so that they
    // take their place in the layout at once.
    for (QVBoxLayout* sections : {top_, composerSlot_, bottom_}) {
        for (int index = 0; index < sections->count(); ++index) {
            if (QWidget* widget = sections->itemAt(index)->widget()) widget->show();
        }
    }
    scroll_->widget()->layout()->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void PersonDetail::orderTabs() {
    QList<QWidget*> order;
    for (QVBoxLayout* sections : {top_, composerSlot_, bottom_}) {
        for (int index = 0; index < sections->count(); ++index)
            order << tab_order::stopsIn(sections->itemAt(index)->widget());
    }
    tab_order::chain(order);
}

void PersonDetail::renderHeader() {
    clearLayout(top_);
    const Person& person = *person_;
    const QColor colour = people_display::personColor(person.id());

    auto* header = new QWidget(content_);
    header->setObjectName(QStringLiteral("person-detail-header"));
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(16);
    column->addLayout(row);
    row->addWidget(
        new PersonAvatar(people_display::initials(person.displayName()), colour, 64, header), 0,
        Qt::AlignTop);
    auto* textsBox = new QWidget(header);
    auto* texts = new QVBoxLayout(textsBox);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(4);
    // A name of one long word (a double surname, a patronymic in a large font) breaks inside
    // the word rather than push the buttons beside it out of a narrow window.
    auto* name = new BreakingLabel(person.displayName(), header);
    name->setObjectName(QStringLiteral("person-detail-name"));
    theme::setTextRole(name, theme::TextRole::headline);
    texts->addWidget(name);
    if (!person.aliases().isEmpty()) {
        auto* aliases = mutedLabel(person.aliases().join(QStringLiteral(" · ")), header);
        aliases->setObjectName(QStringLiteral("person-detail-aliases"));
        texts->addWidget(aliases);
    }
    auto* circleRow = new QHBoxLayout();
    circleRow->setSpacing(6);
    circleRow->addWidget(
        new ColourDot(people_display::personColor(personCircleName(person.circle())), 8, header));
    auto* circle = mutedLabel(people_display::circleLabel(person.circle()), header);
    circle->setObjectName(QStringLiteral("person-detail-circle"));
    circleRow->addWidget(circle, 1);
    texts->addLayout(circleRow);
    row->addWidget(textsBox, 1);
    // Holds the buttons at the row's end while the texts are below it.
    row->addStretch(0);
    QToolButton* remind = makeIconButton(QStringLiteral("notifications_none"),
                                         i18n::tr("people.detail.remind"), header);
    remind->setObjectName(QStringLiteral("person-detail-remind"));
    connect(remind, &QToolButton::clicked, this, [this] {
        if (actions_.createReminder) actions_.createReminder();
    });
    row->addWidget(remind, 0, Qt::AlignTop);
    QToolButton* menu = makeMenuButton(
        header,
        [this] {
            if (actions_.editPerson) actions_.editPerson();
        },
        [this] {
            if (actions_.deletePerson) actions_.deletePerson();
        });
    menu->setObjectName(QStringLiteral("person-detail-menu"));
    row->addWidget(menu, 0, Qt::AlignTop);
    top_->addWidget(header);
    headerRow_ = row;
    headerColumn_ = column;
    headerTexts_ = textsBox;
    fitToWidth();

    if (!person.importantNow().isEmpty()) {
        auto* block = new QWidget(content_);
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        column->addWidget(mutedLabel(i18n::tr("people.detail.important_now"), block));
        auto* text = wrappedLabel(person.importantNow(), block);
        text->setObjectName(QStringLiteral("person-detail-important"));
        column->addWidget(text);
        top_->addWidget(block);
    }
}

void PersonDetail::renderAbout() {
    clearLayout(bottom_);
    const Person& person = *person_;
    if (person.howWeMet().isEmpty() && person.facts().isEmpty() &&
        person.importantDates().isEmpty()) {
        return;
    }
    auto* divider = new QFrame(content_);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(
        QStringLiteral("color: %1;").arg(QColor::fromRgba(theme::kOutline).name()));
    bottom_->addWidget(divider);

    auto* toggle = new people_form::RowButton(
        QStringLiteral("person_outline"), i18n::tr("people.detail.about"),
        aboutExpanded_ ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), content_);
    toggle->setObjectName(QStringLiteral("person-about-toggle"));
    toggle->setStyleSheet(toggle->styleSheet() + QStringLiteral("QLabel { font-weight: 600; }"));
    bottom_->addWidget(toggle);
    connect(toggle, &QPushButton::clicked, this, [this, toggle] {
        const bool hadKeyboard = toggle->hasFocus();
        aboutExpanded_ = !aboutExpanded_;
        render();
        // The section was made anew, toggle and all: the keyboard goes on from the new toggle,
        // not from the control that took it when the old one went.
        if (!hadKeyboard) return;
        for (auto* again : content_->findChildren<QPushButton*>(toggle->objectName()))
            if (again != toggle && again->isVisible()) again->setFocus(Qt::OtherFocusReason);
    });
    if (!aboutExpanded_) return;

    auto* body = new QWidget(content_);
    body->setObjectName(QStringLiteral("person-about-body"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(12, 0, 0, 0);
    column->setSpacing(14);
    const auto block = [&](const char* labelKey, const char* name) {
        auto* widget = new QWidget(body);
        widget->setObjectName(QString::fromLatin1(name));
        auto* layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(mutedLabel(i18n::tr(labelKey), widget));
        column->addWidget(widget);
        return std::pair<QWidget*, QVBoxLayout*>(widget, layout);
    };
    if (!person.howWeMet().isEmpty()) {
        auto [widget, layout] = block("people.detail.how_we_met", "person-about-met");
        layout->addWidget(wrappedLabel(person.howWeMet(), widget));
    }
    if (!person.facts().isEmpty()) {
        auto [widget, layout] = block("people.detail.remember", "person-about-facts");
        auto* chips = new QWidget(widget);
        auto* flow = new FlowLayout(chips, 8, 8);
        for (const QString& fact : person.facts()) {
            auto* chip = new QLabel(fact, chips);
            chip->setObjectName(QStringLiteral("person-fact"));
            // A fact longer than the row takes the row and wraps, never widening the detail.
            chip->setWordWrap(true);
            chip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2;"
                                               " border-radius: 8px; padding: 4px 10px; }")
                                    .arg(QColor::fromRgba(theme::kTonal).name(),
                                         QColor::fromRgba(theme::kOnTonal).name()));
            flow->addWidget(chip);
        }
        layout->addWidget(chips);
    }
    if (!person.importantDates().isEmpty()) {
        auto [widget, layout] = block("people.detail.important_dates", "person-about-dates");
        for (const PersonImportantDate& date : person.importantDates()) {
            auto* row = new QWidget(widget);
            row->setObjectName(QStringLiteral("person-date-row"));
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(12);
            auto* icon = new MaterialIcon(QStringLiteral("event"), 20, row);
            icon->setColour(muted());
            rowLayout->addWidget(icon);
            auto* texts = new QVBoxLayout();
            texts->setSpacing(0);
            texts->addWidget(wrappedLabel(people_display::importantDateLabel(date), row));
            texts->addWidget(mutedLabel(people_display::formatImportantDate(date), row));
            rowLayout->addLayout(texts, 1);
            QToolButton* remind = makeIconButton(QStringLiteral("notifications_none"),
                                                 i18n::tr("people.detail.remind"), row);
            remind->setObjectName(QStringLiteral("person-date-remind"));
            connect(remind, &QToolButton::clicked, this, [this, date] {
                if (actions_.dateReminder) actions_.dateReminder(date);
            });
            rowLayout->addWidget(remind);
            layout->addWidget(row);
        }
    }
    bottom_->addWidget(body);
}

void PersonDetail::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitToWidth();
}

void PersonDetail::fitToWidth() {
    const bool narrow = width() < kNarrowWidth;
    if (headerRow_ && headerColumn_ && headerTexts_) {
        const bool inRow = headerRow_->indexOf(headerTexts_) >= 0;
        if (narrow && inRow) {
            headerRow_->removeWidget(headerTexts_);
            headerRow_->setStretch(headerRow_->count() - 3, 1);
            headerColumn_->addWidget(headerTexts_);
        } else if (!narrow && !inRow) {
            headerColumn_->removeWidget(headerTexts_);
            headerRow_->setStretch(headerRow_->count() - 3, 0);
            headerRow_->insertWidget(1, headerTexts_, 1);
        }
    }
    if (addEntry_) {
        addEntry_->setText(narrow ? QString() : addEntryLabel_);
        addEntry_->setToolTip(narrow ? addEntryLabel_ : QString());
    }
}

void PersonDetail::renderHistory() {
    highlighted_ = nullptr;
    timeline_ = nullptr;
    timelineItems_.clear();
    builtEvents_ = 0;
    auto* header = new QWidget(content_);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(8);
    auto* icon = new MaterialIcon(QStringLiteral("history"), 20, header);
    icon->setColour(QColor::fromRgba(theme::kPrimary));
    row->addWidget(icon);
    auto* title = new QLabel(i18n::tr("people.detail.history"), header);
    title->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 16px;"));
    row->addWidget(title, 1);
    // The label wraps rather than widen the detail past a narrow window (a long language, a
    // large font).
    addEntryLabel_ = i18n::tr("people.detail.add_entry");
    QPushButton* add = makeWrappingButton(ButtonStyle::text, addEntryLabel_, header);
    add->setObjectName(QStringLiteral("person-add-entry"));
    add->setAccessibleName(addEntryLabel_);
    addEntry_ = add;
    add->setIcon(material_icons::icon(QStringLiteral("add"), QColor::fromRgba(theme::kPrimary)));
    connect(add, &QPushButton::clicked, this, [this] {
        if (actions_.addEvent) actions_.addEvent();
    });
    row->addWidget(add);
    bottom_->addWidget(header);
    fitToWidth();

    if (events_.isEmpty()) {
        auto* empty = new QWidget(content_);
        empty->setObjectName(QStringLiteral("person-history-empty"));
        auto* emptyRow = new QHBoxLayout(empty);
        emptyRow->setContentsMargins(0, 0, 0, 0);
        emptyRow->setSpacing(12);
        auto* book = new MaterialIcon(QStringLiteral("menu_book"), 22, empty);
        book->setColour(muted());
        emptyRow->addWidget(book);
        emptyRow->addWidget(mutedLabel(i18n::tr("people.detail.history_empty"), empty), 1);
        QPushButton* emptyAdd =
            makeWrappingButton(ButtonStyle::text, i18n::tr("people.detail.add_entry"), empty);
        emptyAdd->setObjectName(QStringLiteral("person-history-empty-add"));
        connect(emptyAdd, &QPushButton::clicked, this, [this] {
            if (actions_.addEvent) actions_.addEvent();
        });
        emptyRow->addWidget(emptyAdd);
        bottom_->addWidget(empty);
        return;
    }
    auto* timeline = new QWidget(content_);
    timeline->setObjectName(QStringLiteral("person-timeline"));
    auto* column = new QVBoxLayout(timeline);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bottom_->addWidget(timeline);
    timeline_ = timeline;
    buildTimelineItems(timelineTarget());
}

qsizetype PersonDetail::timelineTarget() const {
    // The events the user had reached stay built, and so does the highlighted one with a batch
    // after it, so that it can be scrolled to any place in the view.
    qsizetype wanted = std::max<qsizetype>(kTimelineBatch, reachedEvents_);
    if (highlightedEventId_) {
        for (qsizetype index = 0; index < events_.size(); ++index)
            if (events_[index].id() == *highlightedEventId_)
                wanted = std::max(wanted, index + 1 + kTimelineBatch);
    }
    return wanted;
}

bool PersonDetail::updateTimeline(const QList<PersonEvent>& shown) {
    const qsizetype end = std::min(timelineTarget(), events_.size());
    QHash<QString, qsizetype> shownAt;
    for (qsizetype index = 0; index < builtEvents_; ++index)
        shownAt.insert(shown[index].id(), index);
    // The item kept for each event of the new timeline (null for one to make), and whether the
    // kept ones stay in their order.
    QList<QWidget*> items(end, nullptr);
    qsizetype lastKept = -1;
    for (qsizetype index = 0; index < end; ++index) {
        const auto found = shownAt.constFind(events_[index].id());
        if (found == shownAt.constEnd() || !sameShownEvent(shown[*found], events_[index])) continue;
        if (*found < lastKept) return false;
        lastKept = *found;
        items[index] = timelineItems_[*found];
    }
    const int scrolled = scroll_->verticalScrollBar()->value();
    for (QWidget* item : std::as_const(timelineItems_))
        if (!items.contains(item)) people_form::discard(item);
    auto* column = static_cast<QVBoxLayout*>(timeline_->layout());
    highlighted_ = nullptr;
    QList<QWidget*> made;
    QWidget* next = nullptr;
    // From the end, so that a new item goes in its place in the list of the timeline's children
    // (what reads them finds them in the order shown) before the one after it.
    for (qsizetype index = end - 1; index >= 0; --index) {
        const PersonEvent& event = events_[index];
        QWidget* item = items[index];
        if (!item) {
            item = makeTimelineItem(event);
            item->setParent(timeline_);
            if (next) item->stackUnder(next);
            items[index] = item;
            made << item;
        }
        if (highlightedEventId_ && event.id() == *highlightedEventId_) highlighted_ = item;
        next = item;
    }
    for (qsizetype index = 0; index < end; ++index) {
        if (column->indexOf(items[index]) == index) continue;
        column->removeWidget(items[index]);
        column->insertWidget(int(index), items[index]);
    }
    for (QWidget* item : std::as_const(made)) item->show();
    timelineItems_ = items;
    builtEvents_ = end;
    reachedEvents_ = std::max(reachedEvents_, builtEvents_);
    // The new items join the focus chain where they are shown; the timeline keeps the place the
    // user scrolled to.
    orderTabs();
    settleLayout();
    scroll_->verticalScrollBar()->setValue(scrolled);
    return true;
}

void PersonDetail::buildTimelineItems(qsizetype count) {
    if (!timeline_) return;
    auto* column = static_cast<QVBoxLayout*>(timeline_->layout());
    const qsizetype end = std::min(count, events_.size());
    for (; builtEvents_ < end; ++builtEvents_) {
        const PersonEvent& event = events_[builtEvents_];
        QWidget* item = makeTimelineItem(event);
        item->setParent(timeline_);
        column->addWidget(item);
        timelineItems_ << item;
        if (highlightedEventId_ && event.id() == *highlightedEventId_) highlighted_ = item;
    }
    reachedEvents_ = std::max(reachedEvents_, builtEvents_);
}

void PersonDetail::growTimelineNearEnd() {
    if (!timeline_ || builtEvents_ >= events_.size()) return;
    const QScrollBar* bar = scroll_->verticalScrollBar();
    // More events once less than a screen of the history is left below the view.
    if (bar->maximum() - bar->value() >= scroll_->viewport()->height()) return;
    buildTimelineItems(builtEvents_ + kTimelineBatch);
}

QWidget* PersonDetail::makeTimelineItem(const PersonEvent& event) {
    auto* item = new TimelineItem(people_display::personColor(person_->id()), nullptr);
    item->setObjectName(QStringLiteral("person-timeline-event"));
    item->setProperty("eventId", event.id());
    auto* column = new QVBoxLayout(item);
    column->setContentsMargins(TimelineItem::kRail + 12, 0, 0, 16);
    column->setSpacing(2);
    auto* dateRow = new QHBoxLayout();
    auto* date =
        mutedLabel(people_display::formatDate(event.occurredOn(), QStringLiteral("yMMMd")), item);
    date->setObjectName(QStringLiteral("person-event-date"));
    dateRow->addWidget(date, 1);
    // An item outlives reloads that show its event alike: its menu acts on the event as the
    // detail holds it now (its server version may have moved on).
    const auto current = [this, event] {
        for (const PersonEvent& each : std::as_const(events_))
            if (each.id() == event.id()) return each;
        return event;
    };
    QToolButton* menu = makeMenuButton(
        item,
        [this, current] {
            if (actions_.editEvent) actions_.editEvent(current());
        },
        [this, current] {
            if (actions_.deleteEvent) actions_.deleteEvent(current());
        });
    menu->setObjectName(QStringLiteral("person-event-menu"));
    menu->setIconSize(QSize(18, 18));
    dateRow->addWidget(menu);
    column->addLayout(dateRow);
    auto* title = wrappedLabel(event.title(), item);
    title->setObjectName(QStringLiteral("person-event-title"));
    // Its weight alone is set (a sheet of its own would be parsed and polished for each item);
    // the rest of the font follows the detail's.
    QFont weight;
    weight.setWeight(QFont::DemiBold);
    title->setFont(weight);
    column->addWidget(title);
    if (!event.details().isEmpty()) {
        auto* details = wrappedLabel(event.details(), item);
        details->setObjectName(QStringLiteral("person-event-details"));
        column->addWidget(details);
    }
    return item;
}

bool PersonDetail::revealHighlighted(qreal alignment) {
    if (!highlighted_) return false;
    settleLayout();
    const int top = highlighted_->mapTo(scroll_->widget(), QPoint(0, 0)).y();
    const int target = top - int(alignment * scroll_->viewport()->height());
    QScrollBar* bar = scroll_->verticalScrollBar();
    bar->setValue(qBound(bar->minimum(), target, bar->maximum()));
    return true;
}

}  // namespace vellumby
