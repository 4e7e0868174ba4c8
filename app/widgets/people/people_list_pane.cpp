#include "widgets/people/people_list_pane.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/people/people_display_rules.h"
#include "ui/people/people_form_fields.h"
#include "widgets/breaking_label.h"
#include "widgets/buttons.h"
#include "widgets/enter_opens_row.h"
#include "widgets/material_icon.h"
#include "widgets/people/people_list_model.h"
#include "widgets/people/person_avatar.h"
#include "widgets/tab_order.h"

namespace vellumby {

namespace {

constexpr int kEmptyMaxWidth = 520;
constexpr int kEmptyMargin = 24;
constexpr int kSoonRows = 2;

QColor secondary() { return QColor::fromRgba(theme::kSecondaryText); }

}  // namespace

PeopleListPane::PeopleListPane(QWidget* parent)
    : QWidget(parent), model_(new PeopleListModel(this)) {
    setObjectName(QStringLiteral("people-list-pane"));

    // The empty state. Its texts take the whole column's width, so that they wrap to it: the
    // column is narrowed by side margins (see resizeEvent), never by a maximum width, which the
    // layout would not follow when it measures the wrapped height.
    empty_ = new QWidget(this);
    empty_->setObjectName(QStringLiteral("people-empty"));
    auto* emptyLayout = new QVBoxLayout(empty_);
    // The side margins follow the pane's width (resizeEvent), so they must not become its
    // minimum: a pane laid out wide once (the whole window, before the wide layout narrows
    // the list) would keep that width and widen the window.
    emptyLayout->setSizeConstraint(QLayout::SetNoConstraint);
    empty_->setSizePolicy(QSizePolicy::Ignored, empty_->sizePolicy().verticalPolicy());
    emptyLayout->setContentsMargins(kEmptyMargin, kEmptyMargin, kEmptyMargin, kEmptyMargin);
    emptyLayout->setSpacing(12);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(new MaterialIcon(QStringLiteral("people"), 56, empty_), 0,
                           Qt::AlignHCenter);
    emptyTitle_ = new QLabel(empty_);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyTitle_->setWordWrap(true);
    theme::setTextRole(emptyTitle_, theme::TextRole::headline);
    emptyLayout->addWidget(emptyTitle_);
    emptySubtitle_ = new QLabel(empty_);
    emptySubtitle_->setAlignment(Qt::AlignCenter);
    emptySubtitle_->setWordWrap(true);
    theme::setTextRole(emptySubtitle_, theme::TextRole::secondary);
    emptyLayout->addWidget(emptySubtitle_);
    // The actions' labels wrap in the narrowest window rather than widen it.
    emptyAction_ = makeWrappingButton(ButtonStyle::filled, QString(), empty_);
    emptyAction_->setObjectName(QStringLiteral("people-empty-action"));
    emptyAction_->setIcon(
        material_icons::icon(QStringLiteral("person_add"), QColor::fromRgba(theme::kOnPrimary)));
    emptyLayout->addSpacing(4);
    emptyLayout->addWidget(emptyAction_, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);

    // The list with what stands above it.
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(8);

    auto* searchRow = new QHBoxLayout();
    searchRow->setContentsMargins(16, 0, 16, 0);
    searchRow->setSpacing(8);
    search_ = new QLineEdit(content_);
    search_->setObjectName(QStringLiteral("people-search"));
    search_->addAction(material_icons::icon(QStringLiteral("search"), secondary()),
                       QLineEdit::LeadingPosition);
    filter_ = search_->addAction(QIcon(), QLineEdit::TrailingPosition);
    filter_->setObjectName(QStringLiteral("people-filter"));
    clear_ = search_->addAction(material_icons::icon(QStringLiteral("close"), secondary()),
                                QLineEdit::TrailingPosition);
    clear_->setObjectName(QStringLiteral("people-search-clear"));
    clear_->setVisible(false);
    // The field draws its actions as buttons of its own, out of Tab's reach. Its buttons take
    // Tab right after the field, left to right as they are shown (Space runs them), and are
    // tinted while they have the keyboard.
    QToolButton* filterButton = nullptr;
    QToolButton* clearButton = nullptr;
    for (auto* button : search_->findChildren<QToolButton*>()) {
        if (button->defaultAction() == filter_) {
            filterButton = button;
            button->setObjectName(QStringLiteral("people-filter-button"));
        } else if (button->defaultAction() == clear_) {
            clearButton = button;
            button->setObjectName(QStringLiteral("people-search-clear-button"));
        } else {
            continue;
        }
        button->setFocusPolicy(Qt::TabFocus);
        QPalette tint = button->palette();
        QColor primary = QColor::fromRgba(theme::kPrimary);
        primary.setAlpha(48);
        tint.setColor(button->backgroundRole(), primary);
        button->setPalette(tint);
        connect(qApp, &QApplication::focusChanged, button, [button](QWidget*, QWidget* now) {
            button->setAutoFillBackground(now == button);
            button->update();
        });
    }
    // The clear button stands left of the filter's.
    if (clearButton && filterButton) {
        QWidget::setTabOrder(search_, clearButton);
        QWidget::setTabOrder(clearButton, filterButton);
    }
    searchRow->addWidget(search_, 1);
    add_ = makeIconButton(QStringLiteral("add"), QString(), content_);
    add_->setObjectName(QStringLiteral("people-add"));
    add_->setIcon(material_icons::icon(QStringLiteral("add"), QColor::fromRgba(theme::kOnPrimary)));
    add_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 12px; }")
                            .arg(QColor::fromRgba(theme::kPrimary).name()));
    searchRow->addWidget(add_);
    column->addLayout(searchRow);

    soon_ = new QWidget(content_);
    soon_->setObjectName(QStringLiteral("people-soon"));
    auto* soonLayout = new QVBoxLayout(soon_);
    soonLayout->setContentsMargins(16, 4, 16, 4);
    soonLayout->setSpacing(4);
    soonTitle_ = new QLabel(soon_);
    theme::setTextRole(soonTitle_, theme::TextRole::secondary);
    soonLayout->addWidget(soonTitle_);
    soonRows_ = new QVBoxLayout();
    soonRows_->setSpacing(4);
    soonLayout->addLayout(soonRows_);
    column->addWidget(soon_);

    auto* headingRow = new QHBoxLayout();
    headingRow->setContentsMargins(16, 4, 16, 0);
    heading_ = new QLabel(content_);
    heading_->setObjectName(QStringLiteral("people-heading"));
    heading_->setStyleSheet(QStringLiteral("font-weight: 600;"));
    count_ = new QLabel(content_);
    count_->setObjectName(QStringLiteral("people-count"));
    theme::setTextRole(count_, theme::TextRole::secondary);
    headingRow->addWidget(heading_, 1);
    headingRow->addWidget(count_);
    column->addLayout(headingRow);

    list_ = new QListView(content_);
    list_->setObjectName(QStringLiteral("people-list"));
    list_->setModel(model_);
    list_->setItemDelegate(new PersonListTileDelegate(list_));
    list_->setUniformItemSizes(true);
    list_->setMouseTracking(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    column->addWidget(list_, 1);

    noResults_ = new QWidget(content_);
    noResults_->setObjectName(QStringLiteral("people-no-results"));
    auto* noResultsLayout = new QVBoxLayout(noResults_);
    noResultsLayout->setContentsMargins(24, 32, 24, 24);
    noResultsLayout->setSpacing(8);
    auto* noResultsIcon = new MaterialIcon(QStringLiteral("person_search"), 44, noResults_);
    noResultsIcon->setColour(secondary());
    noResultsLayout->addWidget(noResultsIcon, 0, Qt::AlignHCenter);
    noResultsText_ = new QLabel(noResults_);
    noResultsText_->setAlignment(Qt::AlignCenter);
    noResultsText_->setWordWrap(true);
    theme::setTextRole(noResultsText_, theme::TextRole::secondary);
    noResultsLayout->addWidget(noResultsText_);
    reset_ = makeWrappingButton(ButtonStyle::text, QString(), noResults_);
    reset_->setObjectName(QStringLiteral("people-reset-filters"));
    noResultsLayout->addWidget(reset_, 0, Qt::AlignHCenter);
    noResultsLayout->addStretch(1);
    column->addWidget(noResults_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The empty state scrolls in a window too low for its texts (a short window at a large
    // font) instead of squeezing them.
    emptyArea_ = new QScrollArea(this);
    emptyArea_->setWidgetResizable(true);
    emptyArea_->setFrameShape(QFrame::NoFrame);
    emptyArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    emptyArea_->setFocusPolicy(Qt::NoFocus);
    emptyArea_->setWidget(empty_);
    layout->addWidget(emptyArea_);
    layout->addWidget(content_);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clear_->setVisible(!text.isEmpty());
        emit queryChanged(text);
    });
    connect(clear_, &QAction::triggered, this, &PeopleListPane::clearSearch);
    connect(filter_, &QAction::triggered, this, &PeopleListPane::filterRequested);
    connect(add_, &QToolButton::clicked, this, &PeopleListPane::addRequested);
    connect(emptyAction_, &QPushButton::clicked, this, &PeopleListPane::addRequested);
    connect(reset_, &QPushButton::clicked, this, &PeopleListPane::resetFiltersRequested);
    const auto open = [this](const QModelIndex& index) {
        emit personActivated(index.data(PeopleListModel::PersonIdRole).toString());
    };
    connect(list_, &QListView::clicked, this, open);
    openRowsOnEnter(list_, open);
    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, &PeopleListPane::refreshRequested);
    connect(&translations(), &TranslationService::localeChanged, this, [this] { render(state_); });
    render(state_);
}

void PeopleListPane::clearSearch() {
    // The clear button goes with the text: the keyboard that pressed it stays in the field.
    QWidget* focused = QApplication::focusWidget();
    const bool fromButton = focused && focused->parentWidget() == search_;
    search_->clear();
    if (fromButton) search_->setFocus(Qt::OtherFocusReason);
}

void PeopleListPane::resizeEvent(QResizeEvent* event) {
    // The empty state's column: centred, at most kEmptyMaxWidth wide.
    const int side = qMax(kEmptyMargin, (event->size().width() - kEmptyMaxWidth) / 2);
    empty_->layout()->setContentsMargins(side, kEmptyMargin, side, kEmptyMargin);
    QWidget::resizeEvent(event);
}

void PeopleListPane::retranslate() {
    emptyTitle_->setText(i18n::tr("people.empty.title"));
    emptySubtitle_->setText(i18n::tr("people.empty.subtitle"));
    emptyAction_->setText(i18n::tr("people.empty.action"));
    search_->setPlaceholderText(i18n::tr("people.search_hint"));
    clear_->setToolTip(i18n::tr("people.clear_search"));
    filter_->setToolTip(i18n::tr("people.filter"));
    add_->setToolTip(i18n::tr("people.add"));
    add_->setAccessibleName(add_->toolTip());
    soonTitle_->setText(i18n::tr("people.soon"));
    noResultsText_->setText(i18n::tr("people.no_results"));
    reset_->setText(i18n::tr("people.reset_filters"));
}

void PeopleListPane::render(const State& state) {
    state_ = state;
    retranslate();
    const bool empty = state.peopleCount == 0;
    emptyArea_->setVisible(empty);
    content_->setVisible(!empty);
    if (empty) return;

    filter_->setIcon(
        state.circleFilterSet
            ? material_icons::icon(QStringLiteral("tune"), QColor::fromRgba(theme::kPrimary))
            : material_icons::icon(QStringLiteral("tune"), secondary()));

    // The rows are made anew only when they would show something else (not on each keystroke
    // of the search).
    const QList<people_list::UpcomingDate> soon = state.upcoming.mid(0, kSoonRows);
    if (soon != soonShown_ || soonLocale_ != translations().locale()) {
        soonShown_ = soon;
        soonLocale_ = translations().locale();
        while (QLayoutItem* item = soonRows_->takeAt(0)) {
            if (QWidget* widget = item->widget()) people_form::discard(widget);
            delete item;
        }
        for (const people_list::UpcomingDate& entry : soon)
            soonRows_->addWidget(makeSoonRow(entry));
        // The rows made anew join the end of the window's focus chain: Tab reaches them where
        // they are shown, after the search row (and the list after them).
        QList<QWidget*> order{add_};
        for (int index = 0; index < soonRows_->count(); ++index)
            order << tab_order::stopsIn(soonRows_->itemAt(index)->widget());
        tab_order::chain(order);
    }
    soon_->setVisible(!state.upcoming.isEmpty());

    heading_->setText(state.narrowed ? i18n::tr("people.all_people") : i18n::tr("people.recent"));
    count_->setText(QString::number(state.filtered.size()));

    QList<PeopleListRow> rows;
    rows.reserve(state.filtered.size());
    for (const Person& person : state.filtered) {
        const QList<PersonEvent> events = state.events.value(person.id());
        rows << PeopleListRow{
            person, events.isEmpty() ? std::nullopt : std::optional<PersonEvent>(events.first())};
    }
    const int scrolled = list_->verticalScrollBar()->value();
    // The rows are made anew: the row the keyboard was on (the person opened from it) stays
    // the current one, where the list would start again from its first row.
    const QString currentId = list_->currentIndex().data(PeopleListModel::PersonIdRole).toString();
    model_->setRows(rows, state.selectedId, state.today);
    if (!currentId.isEmpty()) {
        for (int row = 0; row < model_->rowCount(); ++row) {
            const QModelIndex index = model_->index(row, 0);
            if (index.data(PeopleListModel::PersonIdRole).toString() != currentId) continue;
            list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            break;
        }
    }
    list_->verticalScrollBar()->setValue(scrolled);
    list_->setVisible(!rows.isEmpty());
    noResults_->setVisible(rows.isEmpty());
}

QWidget* PeopleListPane::makeSoonRow(const people_list::UpcomingDate& entry) {
    auto* row = new QPushButton(soon_);
    row->setObjectName(QStringLiteral("people-soon-row"));
    // The row takes the list's width and the height its texts need there.
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->setProperty("personId", entry.person.id());
    row->setCursor(Qt::PointingHandCursor);
    row->setStyleSheet(QStringLiteral("QPushButton { border-radius: 12px; padding: 0px; }"));
    // The date stays on one line ("3 апреля" broken between its day and month reads badly):
    // the line may break only after the dot.
    QString date = people_display::formatDate(entry.next, QStringLiteral("MMMMd"));
    date.replace(QLatin1Char(' '), QChar::Nbsp);
    const QString subtitle =
        people_display::importantDateLabel(entry.date) + QStringLiteral(" · ") + date;
    row->setAccessibleName(entry.person.displayName() + QStringLiteral(", ") + subtitle);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(12);
    auto* avatar = new PersonAvatar(people_display::initials(entry.person.displayName()),
                                    people_display::personColor(entry.person.id()), 36, row);
    layout->addWidget(avatar);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    // A long name wraps, inside a word longer than the row, instead of pushing the row wider
    // than the list.
    auto* name = new BreakingLabel(entry.person.displayName(), row);
    name->setObjectName(QStringLiteral("people-soon-name"));
    name->setStyleSheet(QStringLiteral("font-weight: 600;"));
    auto* when = new QLabel(subtitle, row);
    when->setObjectName(QStringLiteral("people-soon-date"));
    // The day is at the end of the line: it wraps rather than being cut.
    when->setWordWrap(true);
    theme::setTextRole(when, theme::TextRole::secondary);
    texts->addWidget(name);
    texts->addWidget(when);
    layout->addLayout(texts, 1);
    auto* chevron = new MaterialIcon(QStringLiteral("chevron_right"), 20, row);
    chevron->setColour(secondary());
    layout->addWidget(chevron);
    for (QWidget* child : row->findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The style sheet's minimum height wins over setMinimumHeight.
    row->setStyleSheet(
        row->styleSheet() +
        QStringLiteral("QPushButton { min-height: %1px; }").arg(layout->sizeHint().height()));
    const QString personId = entry.person.id();
    connect(row, &QPushButton::clicked, this, [this, personId] { emit personActivated(personId); });
    return row;
}

}  // namespace vellumby
