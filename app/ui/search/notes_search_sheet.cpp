/*
 * Shows knowledge-base search in one of two shapes fixed at construction: a lone centred result
 * list, or a panel whose tag, text and AI bodies sit in a stack. The controller holds the search
 * state. Input goes to it as calls, and its changed signal leads back to render, which brings the
 * panel's widgets in line with that state. The panel's widgets must all be built before
 * retranslate runs, because it fills in their wording and then calls render. In the list-only
 * shape those widgets are not created, so the methods that would touch them return early.
 */
#include "ui/search/notes_search_sheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/search/notes_search_controller.h"
#include "widgets/buttons.h"
#include "widgets/flow_layout.h"
#include "widgets/material_icon.h"
#include "widgets/search/search_inputs.h"
#include "widgets/search/search_result_list.h"
#include "widgets/search/search_results_view.h"
#include "widgets/spinner.h"
#include "widgets/tab_order.h"

namespace vellumby {

namespace {

using Mode = RepositoryNotesSearchMode;

QString text(const char* key, const Translator::Arguments& arguments = {}) {
    return i18n::tr(QString::fromLatin1(key), arguments);
}

// Prefixes a key with the panel's branch of the translations: "ai.hint" becomes
// "home.knowledge_base_page.search.panel.ai.hint".
QString panelKey(const QString& rest) {
    return QStringLiteral("home.knowledge_base_page.search.panel.") + rest;
}

// The date filters in the order the panel lists them, with their icons.
struct DateFilterEntry {
    SearchDateFilter value;
    // Used only for the button's object name, such as "date-filter-today"; the visible label is
    // looked up from the value through searchDateFilterKey.
    const char* name;
    const char* icon;
};
// buildFilters appends one button to dateFilters_ for each entry, and retranslate and render then
// pair table and buttons by index. Reordering is harmless, but the list must be filled from this
// table alone.
constexpr DateFilterEntry kDateFilters[] = {
    {SearchDateFilter::today, "today", "today"},
    {SearchDateFilter::week, "week", "date_range"},
    {SearchDateFilter::month, "month", "calendar_month"},
    {SearchDateFilter::olderMonth, "olderMonth", "history"},
    {SearchDateFilter::olderYear, "olderYear", "schedule"},
};

struct ContentFilterEntry {
    SearchContentFilter value;
    const char* name;
    const char* icon;
};
// Paired by index with contentFilters_, in the same way as the date filters above.
constexpr ContentFilterEntry kContentFilters[] = {
    {SearchContentFilter::withImages, "withImages", "image"},
    {SearchContentFilter::textOnly, "textOnly", "notes"},
};

// The area chips in their order (none: every area).
const std::optional<SearchDocumentType> kAreas[] = {std::nullopt, SearchDocumentType::page,
                                                    SearchDocumentType::person,
                                                    SearchDocumentType::journal};

// The assistant's example questions.
const char* const kExamples[] = {"weekend", "ideas", "meetings", "health", "todo"};

// The label is created empty: its owner stores the pointer and retranslate supplies the words, so
// a language change needs no rebuilding.
QLabel* sectionTitle(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 700; color: %1;")
                             .arg(QColor::fromRgba(theme::kSecondaryText).name()));
    return label;
}

// A filled, rounded input: the leading icon, the field itself and an optional clear button.
QWidget* decoratedInput(QWidget* field, const QString& icon, QToolButton** clear,
                        const QString& clearKey, QWidget* parent) {
    auto* box = new QFrame(parent);
    // The style below selects by this name, so the fill and rounding apply to this frame while the
    // field inside loses its own background and border.
    box->setObjectName(QStringLiteral("search-input-box"));
    box->setStyleSheet(QStringLiteral("QFrame#search-input-box { background: %1;"
                                      " border-radius: %2px; }"
                                      "QFrame#search-input-box QLineEdit,"
                                      " QFrame#search-input-box QPlainTextEdit {"
                                      " background: transparent; border: none; padding: 8px 4px; }")
                           .arg(QColor::fromRgba(theme::kField).name())
                           .arg(theme::kFieldRadius));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 2, 4, 2);
    row->setSpacing(4);
    auto* leading = new MaterialIcon(icon, 20, box);
    leading->setColour(QColor::fromRgba(theme::kSecondaryText));
    row->addWidget(leading, 0, Qt::AlignVCenter);
    // Callers create the field without a parent; from here on the box owns it.
    field->setParent(box);
    row->addWidget(field, 1);
    *clear = makeIconButton(QStringLiteral("close"), text("common.clear"), box);
    (*clear)->setObjectName(clearKey);
    // The button goes back to the caller through the clear parameter. The caller connects its
    // click, and render and its helpers decide when it is visible.
    row->addWidget(*clear, 0, Qt::AlignVCenter);
    return box;
}

// Wraps content in a borderless area that only scrolls vertically. Content follows the area's
// width, so long labels have to wrap rather than scroll sideways. The area takes ownership of
// content, which is why callers may create it without a parent.
QScrollArea* scrolling(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the controls inside, which it brings into view; the area itself shows no
    // mark of the keyboard.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    return scroll;
}

}  // namespace

// The controller is kept as a plain pointer and is used by nearly every method, so it has to
// outlive the sheet.
RepositoryNotesSearchSheet::RepositoryNotesSearchSheet(RepositoryNotesSearchController* controller,
                                                       bool resultsOnly,
                                                       RepositorySearchContentSource contentSource,
                                                       std::shared_ptr<const Clock> clock,
                                                       QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      resultsOnly_(resultsOnly),
      contentSource_(std::move(contentSource)),
      clock_(std::move(clock)) {
    if (resultsOnly_) {
        // Made before the view, which receives it as a plain pointer. The panel's own result views
        // are given a null pointer instead.
        previews_ = std::make_unique<SearchResultPreviews>(contentSource_);
        // Top-centred, at most 820 wide with 20 at each side.
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(20, 0, 20, 0);
        row->setSpacing(0);
        resultsView_ = new SearchResultsView(controller_, previews_.get(), true, clock_, this);
        resultsView_->setMaximumWidth(kResultsMaxWidth);
        // The list takes the width up to its maximum; the sides take the rest.
        row->addStretch(1);
        // With 1240 pixels, the margins leave 1200. The factor of 1000 would give the list nearly
        // all of that, but its maximum stops it at 820 and the two stretches share the other 380,
        // 190 on each side.
        row->addWidget(resultsView_, 1000);
        row->addStretch(1);
    } else {
        buildPanel();
    }
    // Both signals are connected in either shape; in the list-only one render and retranslate
    // return at once.
    connect(controller_, &RepositoryNotesSearchController::changed, this,
            &RepositoryNotesSearchSheet::render);
    connect(&translations(), &TranslationService::localeChanged, this,
            &RepositoryNotesSearchSheet::retranslate);
    // The builders leave the wording empty, so this first call supplies it and, through render,
    // the first state.
    retranslate();
}

// Members are destroyed before the QWidget base deletes its children, so without this loop a view
// would still exist after previews_ had gone. findChildren returns a list of its own, which
// deleting the widgets does not disturb.
RepositoryNotesSearchSheet::~RepositoryNotesSearchSheet() {
    // The result views go before the previews they read.
    for (QWidget* child : findChildren<SearchResultsView*>()) delete child;
}

QSize RepositoryNotesSearchSheet::sizeHint() const {
    // The panel takes the whole height its sheet offers.
    if (!resultsOnly_) return {680, 4000};
    return QWidget::sizeHint();
}

// Lays out the card from top to bottom: header, modes, areas, error banner and mode body. The card
// sits inside a scroll area so that resizeEvent can make it taller than the panel when there is
// little room.
void RepositoryNotesSearchSheet::buildPanel() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("search-panel-card"));
    panelScroll_ = scrolling(card_, this);
    outer->addWidget(panelScroll_);

    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(4, 0, 4, 0);
    column->setSpacing(12);

    // Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    auto* icon = new MaterialIcon(QStringLiteral("search"), 24, card_);
    icon->setColour(QColor::fromRgba(theme::kPrimary));
    header->addWidget(icon);
    title_ = new QLabel(card_);
    title_->setObjectName(QStringLiteral("search-panel-title"));
    theme::setTextRole(title_, theme::TextRole::title);
    title_->setWordWrap(true);
    header->addWidget(title_, 1);
    // Tooltip and accessible name start empty and are set by retranslate.
    close_ = makeIconButton(QStringLiteral("close"), QString(), card_);
    close_->setObjectName(QStringLiteral("close-search-panel"));
    connect(close_, &QToolButton::clicked, this, &RepositoryNotesSearchSheet::closeRequested);
    header->addWidget(close_);
    column->addLayout(header);

    // Mode selector.
    modes_ =
        new SearchModeSelector([this](int value) { controller_->setMode(Mode(value)); }, card_);
    modes_->setObjectName(QStringLiteral("repository-search-modes"));
    column->addWidget(modes_);

    // Area chips.
    areas_ = new QWidget(card_);
    auto* areaRow = new FlowLayout(areas_, 8, 8);
    areaRow->setContentsMargins(0, 0, 0, 0);
    for (const auto& area : kAreas) {
        auto* chip = new SearchTagChip(QString(), false, areas_);
        chip->setObjectName(QStringLiteral("search-area-") +
                            (area ? searchDocumentTypeName(*area) : QStringLiteral("all")));
        // The area is captured by value; the first chip carries no type and so asks for every
        // area. Which chip looks checked is not settled here but in render, from the controller's
        // document type.
        connect(chip, &QPushButton::clicked, this,
                [this, area] { controller_->setDocumentType(area); });
        areaRow->addWidget(chip);
        areaChips_ << chip;
    }
    column->addWidget(areas_);

    // The banner of a hit that could not be opened.
    destinationBanner_ = new QFrame(card_);
    destinationBanner_->setObjectName(QStringLiteral("search-destination-error"));
    destinationBanner_->setStyleSheet(
        QStringLiteral("QFrame#search-destination-error { background: %1; border-radius: 12px; }")
            .arg(QColor::fromRgba(theme::kTonal).name()));
    {
        auto* row = new QHBoxLayout(destinationBanner_);
        row->setContentsMargins(12, 4, 4, 4);
        destinationText_ = new QLabel(destinationBanner_);
        destinationText_->setWordWrap(true);
        theme::setTextRole(destinationText_, theme::TextRole::error);
        row->addWidget(destinationText_, 1);
        retryDestination_ = makeButton(ButtonStyle::text, QString(), destinationBanner_);
        retryDestination_->setObjectName(QStringLiteral("retry-search-destination"));
        // Opens the hit the controller still has selected. select takes its result by value, so
        // the coroutine works on its own copy even if the controller's selection changes
        // meanwhile. The returned task can be dropped because a QCoro task starts at once and runs
        // on without an owner.
        connect(retryDestination_, &QPushButton::clicked, this, [this] {
            if (const auto& result = controller_->selectedResult()) select(*result);
        });
        row->addWidget(retryDestination_);
    }
    column->addWidget(destinationBanner_);

    // The body of each mode, by the mode's index.
    modeBodies_ = new QStackedWidget(card_);
    // render passes int(mode) to setCurrentIndex, so these three calls must follow the order of
    // the enum's values. Swapping two would show one mode's body under another mode's button.
    modeBodies_->addWidget(buildTagsMode());
    modeBodies_->addWidget(buildTextMode());
    modeBodies_->addWidget(buildAiMode());
    column->addWidget(modeBodies_, 1);
}

QWidget* RepositoryNotesSearchSheet::buildTextMode() {
    auto* page = new QWidget(modeBodies_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    textField_ = new QLineEdit();
    textField_->setObjectName(QStringLiteral("repository-notes-search"));
    column->addWidget(decoratedInput(textField_, QStringLiteral("search"), &clearText_,
                                     QStringLiteral("clear-search-text"), page));
    // textEdited reports only the user's edits, not setText, so render can write the query into
    // the field without it coming back as typing.
    connect(textField_, &QLineEdit::textEdited, this,
            [this](const QString& typed) { controller_->queryChanged(typed); });
    connect(textField_, &QLineEdit::returnPressed, this, [this] { controller_->runLocalSearch(); });
    // Calls clearText, whereas the wider button below calls clear and is offered even when a
    // filter is set and no text is typed.
    connect(clearText_, &QToolButton::clicked, this, [this] { controller_->clearText(); });

    // Its label wraps in a narrow window at a large font rather than widen the panel.
    clearAll_ = makeWrappingButton(ButtonStyle::text, QString(), page);
    clearAll_->setObjectName(QStringLiteral("clear-search-all"));
    clearAll_->setIcon(
        material_icons::icon(QStringLiteral("clear_all"), QColor::fromRgba(theme::kPrimary)));
    clearAll_->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 20px; }"
                       // The keyboard's place: the border turns into an accent ring.
                       "QPushButton:focus { border: 2px solid %2; padding: 9px 15px; }")
            .arg(QColor::fromRgba(theme::kOutline).name(),
                 QColor::fromRgba(theme::kPrimary).name()));
    connect(clearAll_, &QPushButton::clicked, this, [this] { controller_->clear(); });
    column->addWidget(clearAll_);

    journalBody_ = new QWidget(page);
    journalBody_->setObjectName(QStringLiteral("search-journal-body"));
    // eventFilter watches this widget's resizes, since its width decides whether the filters stand
    // beside the results or above them.
    journalBody_->installEventFilter(this);
    auto* bodyLayout = new QVBoxLayout(journalBody_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget();
    // The direction is only a starting value; layoutJournalBody switches it.
    journalLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, inner);
    journalLayout_->setContentsMargins(0, 0, 0, 0);
    journalLayout_->setSpacing(20);
    filters_ = buildFilters();
    // The filters get a scroll area of their own for the side-by-side layout, where their column
    // can be taller than the body. When stacked, layoutJournalBody gives it the filters' full
    // height and the outer area does the scrolling.
    filtersScroll_ = scrolling(filters_, inner);
    filtersScroll_->setObjectName(QStringLiteral("search-filters"));
    journalLayout_->addWidget(filtersScroll_);
    textResults_ = new SearchResultsView(controller_, nullptr, false, clock_, inner);
    journalLayout_->addWidget(textResults_, 1);
    // Narrow, the filters and the results scroll together.
    auto* outerScroll = scrolling(inner, journalBody_);
    outerScroll->setObjectName(QStringLiteral("search-journal-scroll"));
    bodyLayout->addWidget(outerScroll);
    column->addWidget(journalBody_, 1);
    return page;
}

// Returns a box without a parent, which the caller hands to a scroll area. Clicks only toggle the
// filter in the controller; render sets each button's selected look afterwards.
QWidget* RepositoryNotesSearchSheet::buildFilters() {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    dateTitle_ = sectionTitle(box);
    column->addWidget(dateTitle_);
    for (const DateFilterEntry& entry : kDateFilters) {
        auto* button = new SearchFilterButton(QString::fromLatin1(entry.icon), box);
        button->setObjectName(QStringLiteral("date-filter-") + QString::fromLatin1(entry.name));
        // A copy, so the closure keeps the value itself and not a reference to the loop's entry.
        const SearchDateFilter value = entry.value;
        connect(button, &QPushButton::clicked, this,
                [this, value] { controller_->toggleDateFilter(value); });
        column->addWidget(button);
        dateFilters_ << button;
    }
    column->addSpacing(8);
    contentTitle_ = sectionTitle(box);
    column->addWidget(contentTitle_);
    for (const ContentFilterEntry& entry : kContentFilters) {
        auto* button = new SearchFilterButton(QString::fromLatin1(entry.icon), box);
        button->setObjectName(QStringLiteral("content-filter-") + QString::fromLatin1(entry.name));
        const SearchContentFilter value = entry.value;
        connect(button, &QPushButton::clicked, this,
                [this, value] { controller_->toggleContentFilter(value); });
        column->addWidget(button);
        contentFilters_ << button;
    }
    // Takes up spare height, so the buttons stay together at the top of a tall column.
    column->addStretch(1);
    return box;
}

QWidget* RepositoryNotesSearchSheet::buildTagsMode() {
    auto* page = new QWidget(modeBodies_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    tagField_ = new QLineEdit();
    tagField_->setObjectName(QStringLiteral("repository-tag-search"));
    // Gaining or losing the focus changes the tag list and its heading with no change in the
    // controller, so eventFilter has to pass both events on to renderTags.
    tagField_->installEventFilter(this);
    column->addWidget(decoratedInput(tagField_, QStringLiteral("tag"), &clearTag_,
                                     QStringLiteral("clear-tag-filter"), page));
    connect(tagField_, &QLineEdit::textEdited, this,
            [this](const QString& typed) { controller_->tagQueryChanged(typed); });
    connect(clearTag_, &QToolButton::clicked, this, [this] { controller_->clear(); });

    auto* content = new QWidget();
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(12);
    tagsTitle_ = sectionTitle(content);
    list->addWidget(tagsTitle_);
    // Stays empty here; renderTags fills it, and shows noTags_ in its place when there are no
    // tags.
    chipBox_ = new QWidget(content);
    chipBox_->setObjectName(QStringLiteral("search-tags"));
    chips_ = new FlowLayout(chipBox_, 8, 8);
    chips_->setContentsMargins(0, 0, 0, 0);
    list->addWidget(chipBox_);
    noTags_ = new QWidget(content);
    noTags_->setObjectName(QStringLiteral("search-no-tags"));
    {
        auto* box = new QVBoxLayout(noTags_);
        box->setSpacing(8);
        auto* icon = new MaterialIcon(QStringLiteral("sell"), 48, noTags_);
        icon->setColour(QColor::fromRgba(theme::kOutline));
        box->addWidget(icon, 0, Qt::AlignHCenter);
        noTagsText_ = new QLabel(noTags_);
        noTagsText_->setAlignment(Qt::AlignCenter);
        noTagsText_->setWordWrap(true);
        box->addWidget(noTagsText_);
        noTagsHint_ = new QLabel(noTags_);
        noTagsHint_->setAlignment(Qt::AlignCenter);
        noTagsHint_->setWordWrap(true);
        theme::setTextRole(noTagsHint_, theme::TextRole::secondary);
        box->addWidget(noTagsHint_);
    }
    list->addWidget(noTags_);
    // The gap is a widget rather than layout spacing so that renderTags can hide it together with
    // the results below it.
    tagResultsGap_ = new QWidget(content);
    tagResultsGap_->setFixedHeight(8);
    list->addWidget(tagResultsGap_);
    tagResults_ = new SearchResultsView(controller_, nullptr, false, clock_, content);
    tagResults_->setMinimumHeight(120);
    list->addWidget(tagResults_);
    list->addStretch(1);
    column->addWidget(scrolling(content, page), 1);
    return page;
}

// The whole body scrolls, field and notice included, so the page returned for the stack is the
// scroll area itself.
QWidget* RepositoryNotesSearchSheet::buildAiMode() {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* notice = new QFrame(content);
    notice->setObjectName(QStringLiteral("ai-search-notice"));
    notice->setStyleSheet(
        QStringLiteral("QFrame#ai-search-notice { background: %1; border-radius: 12px; }")
            .arg(QColor::fromRgba(theme::kTonal).name()));
    {
        auto* row = new QHBoxLayout(notice);
        row->setContentsMargins(12, 10, 12, 10);
        auto* shield = new MaterialIcon(QStringLiteral("shield"), 20, notice);
        shield->setColour(QColor::fromRgba(theme::kOnTonal));
        row->addWidget(shield, 0, Qt::AlignTop);
        aiWarning_ = new QLabel(notice);
        aiWarning_->setWordWrap(true);
        aiWarning_->setStyleSheet(
            QStringLiteral("color: %1;").arg(QColor::fromRgba(theme::kOnTonal).name()));
        row->addWidget(aiWarning_, 1);
    }
    column->addWidget(notice);

    aiField_ = new QPlainTextEdit();
    aiField_->setObjectName(QStringLiteral("repository-ai-search"));
    // This and aiSearchKeyboard_ must be set before the first render, because renderAi uses both
    // without checking them.
    aiFieldKeyboard_.emplace(aiField_);
    // Tab moves on to the next control instead of typing a tab character into the question.
    aiField_->setTabChangesFocus(true);
    aiField_->installEventFilter(this);
    // Two visible lines.
    const int line = aiField_->fontMetrics().lineSpacing();
    // Measured from the font in use when the panel is built: a line spacing of 18 gives 2 * 18 +
    // 20 = 56 pixels.
    aiField_->setFixedHeight(2 * line + 20);
    column->addWidget(decoratedInput(aiField_, QStringLiteral("psychology"), &clearAi_,
                                     QStringLiteral("clear-ai-search"), content));
    // Unlike QLineEdit's textEdited, textChanged also fires for setPlainText. Without the syncing_
    // check, render writing the query here would be reported to the controller as typing.
    connect(aiField_, &QPlainTextEdit::textChanged, this, [this] {
        if (!syncing_) controller_->aiQueryChanged(aiField_->toPlainText());
    });
    connect(clearAi_, &QToolButton::clicked, this, [this] { controller_->clear(); });

    auto* searchRow = new QHBoxLayout();
    aiSearch_ = makeButton(ButtonStyle::filled, QString(), content);
    aiSearch_->setObjectName(QStringLiteral("ai-search-button"));
    aiSearchKeyboard_.emplace(aiSearch_);
    aiSearch_->setIcon(
        material_icons::icon(QStringLiteral("auto_awesome"), QColor::fromRgba(theme::kOnPrimary)));
    aiSearch_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(aiSearch_, &QPushButton::clicked, this, [this] { controller_->runAiSearch(); });
    aiSpinner_ = new Spinner(18, content);
    searchRow->addWidget(aiSpinner_);
    searchRow->addWidget(aiSearch_, 1);
    column->addLayout(searchRow);

    aiDiagnostics_ = new AiSearchDiagnostics(content);
    column->addWidget(aiDiagnostics_);

    aiIntro_ = new QWidget(content);
    {
        auto* intro = new QVBoxLayout(aiIntro_);
        intro->setContentsMargins(0, 0, 0, 0);
        intro->setSpacing(8);
        aiHint_ = new QLabel(aiIntro_);
        aiHint_->setAlignment(Qt::AlignCenter);
        aiHint_->setWordWrap(true);
        theme::setTextRole(aiHint_, theme::TextRole::secondary);
        intro->addWidget(aiHint_);
        examplesTitle_ = sectionTitle(aiIntro_);
        intro->addWidget(examplesTitle_);
        for (const char* item : kExamples) {
            auto* example = makeButton(ButtonStyle::tonal, QString(), aiIntro_);
            example->setObjectName(QStringLiteral("ai-example-") + QString::fromLatin1(item));
            const QString name = QString::fromLatin1(item);
            // The button carries the item's key and not its label, so the question is translated
            // at the click, in the language then in use.
            connect(example, &QPushButton::clicked, this, [this, name] { runExample(name); });
            intro->addWidget(example);
            examples_ << example;
        }
    }
    column->addWidget(aiIntro_);

    // renderAi shows or hides this box and not the view inside it, so the fixed height goes away
    // together with the results.
    aiBodyBox_ = new QWidget(content);
    {
        auto* box = new QVBoxLayout(aiBodyBox_);
        box->setContentsMargins(0, 0, 0, 0);
        aiPanelResults_ = new SearchResultsView(controller_, nullptr, false, clock_, aiBodyBox_);
        box->addWidget(aiPanelResults_);
    }
    aiBodyBox_->setFixedHeight(160);
    column->addWidget(aiBodyBox_);
    column->addStretch(1);
    return scrolling(content, modeBodies_);
}

// Sends the translated question through the same call as typed text, then waits for the search.
// The item is taken by value because a coroutine's frame must own what it uses, and nothing after
// the wait touches the sheet.
QCoro::Task<void> RepositoryNotesSearchSheet::runExample(QString item) {
    const QString label = i18n::tr(panelKey(QStringLiteral("examples.items.") + item));
    controller_->aiQueryChanged(label);
    co_await controller_->runAiSearch();
}

// Acts only in the list-only shape, the one that creates resultsView_; in the panel it does
// nothing.
void RepositoryNotesSearchSheet::focusResults() {
    if (resultsView_) resultsView_->list()->setFocus(Qt::OtherFocusReason);
}

// Focuses the text field only while text mode is current. In the other modes, and in the list-only
// shape, the focus stays where it is.
void RepositoryNotesSearchSheet::focusInput() {
    if (textField_ && controller_->mode() == Mode::text) textField_->setFocus(Qt::OtherFocusReason);
}

// Opens a hit and, when it was shown from the panel, asks for the panel to close. If it was not
// shown, the panel stays open, and the return value tells the caller which happened.
QCoro::Task<bool> RepositoryNotesSearchSheet::select(PlaintextSearchResult result,
                                                     QStringList keywords) {
    // The sheet may be deleted while the coroutine waits. The guarded pointer turns null in that
    // case, and after the wait the members are reached only through it, once it has been tested.
    QPointer<RepositoryNotesSearchSheet> self(this);
    RepositoryNotesSearchController* controller = controller_;
    const bool shown = co_await controller->select(std::move(result), std::move(keywords));
    if (shown && self && !self->resultsOnly_) emit self->closeRequested();
    co_return shown;
}

// One filter serves the tag field, the journal body, the enclosing window and the AI field.
// Everything except a submitting Enter is passed on, so the watched widgets still handle their own
// events.
bool RepositoryNotesSearchSheet::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == tagField_ && (type == QEvent::FocusIn || type == QEvent::FocusOut)) {
        // Qt moves the focus before it sends these events, so hasFocus in renderTags already gives
        // the new state.
        renderTags();
    } else if (watched == journalBody_ && type == QEvent::Resize) {
        layoutJournalBody();
    } else if (watched == watchedWindow_ && type == QEvent::Resize) {
        render();
    } else if (watched == aiField_ && type == QEvent::KeyPress) {
        // The type check above makes this cast valid. Qt reports the main key as Key_Return and
        // the keypad's as Key_Enter, so both are tested.
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter submits; Shift+Enter starts a new line.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            controller_->runAiSearch();
            // Consumes the key; otherwise the editor would also insert a line break into the
            // question just submitted.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Does two jobs: fits the card to the height available, and keeps the event filter on whichever
// window the sheet is now in.
void RepositoryNotesSearchSheet::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (resultsOnly_) return;
    // A small panel keeps a usable card and scrolls as a whole.
    if (height() < kMinCardHeight) {
        // The card is now taller than the panel, so the surrounding scroll area takes over instead
        // of the layout squeezing the controls.
        card_->setFixedHeight(kScrolledCardHeight);
    } else {
        // setFixedHeight pins both the minimum and the maximum, so both have to be released before
        // the card can follow the panel's height again.
        card_->setMinimumHeight(0);
        card_->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    // The window is looked up here because it can change after construction, when the sheet is
    // placed into another parent. The old window loses the filter so that it no longer triggers
    // renders, and the new one is rendered for at once because its width affects the mode buttons.
    if (window() != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window();
        watchedWindow_->installEventFilter(this);
        render();
    }
}

// Arranges filters and results side by side or stacked. Each branch also undoes the size limits
// set by the other, since those stay on the widgets when the direction changes.
void RepositoryNotesSearchSheet::layoutJournalBody() {
    if (!journalBody_) return;
    // A width exactly equal to the minimum still counts as wide enough for side by side.
    const bool beside = journalBody_->width() >= kFiltersBesideMinWidth;
    journalLayout_->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (beside) {
        filtersScroll_->setFixedWidth(kFiltersWidth);
        // Releases the fixed height of the stacked layout, so the filter column can fill the body
        // and scroll by itself.
        filtersScroll_->setMinimumHeight(0);
        filtersScroll_->setMaximumHeight(QWIDGETSIZE_MAX);
        textResults_->setMinimumHeight(0);
    } else {
        filtersScroll_->setMinimumWidth(0);
        filtersScroll_->setMaximumWidth(QWIDGETSIZE_MAX);
        // At their full height the filters need no scrolling of their own, so the outer area moves
        // them and the results as one page.
        filtersScroll_->setFixedHeight(filters_->sizeHint().height());
        // Keeps room for the results below the filters, which otherwise could take up most of a
        // narrow body.
        textResults_->setMinimumHeight(160);
    }
}

// Sets the wording that depends only on the language. It uses the panel's widgets without checking
// them, so it must not run before buildPanel has finished.
void RepositoryNotesSearchSheet::retranslate() {
    if (resultsOnly_) return;
    close_->setToolTip(text("common.close"));
    close_->setAccessibleName(text("common.close"));
    retryDestination_->setText(text("common.retry"));
    textField_->setPlaceholderText(i18n::tr(panelKey(QStringLiteral("inputs.text_hint"))));
    tagField_->setPlaceholderText(i18n::tr(panelKey(QStringLiteral("inputs.tags_hint"))));
    aiField_->setPlaceholderText(i18n::tr(panelKey(QStringLiteral("inputs.ai_hint"))));
    for (QToolButton* clear : {clearText_, clearTag_, clearAi_}) {
        clear->setToolTip(text("common.clear"));
        clear->setAccessibleName(text("common.clear"));
    }
    clearAll_->setText(i18n::tr(panelKey(QStringLiteral("buttons.clear_all"))));
    dateTitle_->setText(i18n::tr(panelKey(QStringLiteral("filters_titles.date"))));
    contentTitle_->setText(i18n::tr(panelKey(QStringLiteral("filters_titles.content"))));
    for (size_t index = 0; index < std::size(kDateFilters); ++index) {
        dateFilters_[qsizetype(index)]->setText(
            i18n::tr(QStringLiteral("home.knowledge_base_page.filters.date.") +
                     searchDateFilterKey(kDateFilters[index].value)));
    }
    for (size_t index = 0; index < std::size(kContentFilters); ++index) {
        contentFilters_[qsizetype(index)]->setText(
            i18n::tr(QStringLiteral("home.knowledge_base_page.filters.content.") +
                     searchContentFilterKey(kContentFilters[index].value)));
    }
    for (size_t index = 0; index < std::size(kAreas); ++index)
        areaChips_[qsizetype(index)]->setText(searchAreaLabel(kAreas[index]));
    aiWarning_->setText(i18n::tr(panelKey(QStringLiteral("ai.data_warning"))));
    aiHint_->setText(i18n::tr(panelKey(QStringLiteral("ai.hint"))));
    examplesTitle_->setText(i18n::tr(panelKey(QStringLiteral("examples.title"))));
    for (size_t index = 0; index < std::size(kExamples); ++index) {
        examples_[qsizetype(index)]->setText(i18n::tr(
            panelKey(QStringLiteral("examples.items.") + QString::fromLatin1(kExamples[index]))));
    }
    chipKeys_.clear();  // the tag chips are built again
    // The title, mode names, tag texts and AI button also depend on the controller's state, so
    // render supplies their wording. The chip keys do not include the language, which is why they
    // are emptied first.
    render();
}

// Brings the whole panel in line with the controller and can be repeated at will: it runs on each
// controller change, after a language change and when the window is resized. It must only read
// from the controller, as a write that led to another changed signal would start it again.
void RepositoryNotesSearchSheet::render() {
    if (resultsOnly_) return;  // the result list follows the controller by itself
    const Mode mode = controller_->mode();
    const auto& tag = controller_->tag();
    title_->setText(
        tag ? i18n::tr(panelKey(QStringLiteral("title.tag")), {{QStringLiteral("tag"), *tag}})
            : i18n::tr(panelKey(QStringLiteral("title.default"))));

    // Each item's number comes back through the callback given to the selector in buildPanel,
    // which casts it to Mode again.
    QList<SearchModeSelector::Item> items = {
        {QStringLiteral("tag"), i18n::tr(panelKey(QStringLiteral("modes.tags"))), int(Mode::tags)},
        {QStringLiteral("search"), i18n::tr(panelKey(QStringLiteral("modes.search"))),
         int(Mode::text)},
    };
    // Only the button is withheld. The AI body is built in any case, so the stack's indices do not
    // depend on whether AI is available.
    if (controller_->aiAvailable()) {
        items << SearchModeSelector::Item{QStringLiteral("psychology"),
                                          i18n::tr(panelKey(QStringLiteral("modes.ai"))),
                                          int(Mode::ai)};
    }
    // It is the window's width that counts, not the panel's, which is why eventFilter also watches
    // the window's resizes.
    const int windowWidth = window() ? window()->width() : width();
    modes_->setItems(items, int(mode), windowWidth < kLabelledModesMinWidth);
    // The modes' buttons are made after the rest of the panel: Tab reaches them after the close
    // button above them and before the areas below.
    QList<QWidget*> header{close_};
    for (QToolButton* button : modes_->buttons()) header << button;
    // The first chip is enough to join the new buttons to the rest; the chips after it keep the
    // order in which they were created.
    header << areaChips_.first();
    tab_order::chain(header);

    areas_->setVisible(mode != Mode::ai);
    // Two empty optionals compare equal, so the first chip is checked when no type is set. The
    // entries all differ, so at most one chip is checked.
    for (size_t index = 0; index < std::size(kAreas); ++index)
        areaChips_[qsizetype(index)]->setChecked(controller_->documentType() == kAreas[index]);

    const auto& destination = controller_->destinationMessage();
    destinationBanner_->setVisible(destination.has_value());
    destinationText_->setText(destination.value_or(QString()));
    // Retrying needs a selected hit, and is held back while one is being opened so that a second
    // click does not start another attempt.
    retryDestination_->setEnabled(!controller_->opening() &&
                                  controller_->selectedResult().has_value());

    modeBodies_->setCurrentIndex(int(mode));
    // One query backs all three fields, so text typed in one mode is still there after switching
    // to another.
    const QString query = controller_->queryText();
    syncing_ = true;
    for (QLineEdit* field : {textField_, tagField_}) {
        // setText moves the cursor to the end even when the text is the same, so without this
        // comparison someone typing in the middle of a word would lose their place.
        if (field->text() != query) field->setText(query);
    }
    if (aiField_->toPlainText() != query) aiField_->setPlainText(query);
    syncing_ = false;

    // Text mode.
    const bool journalArea = controller_->documentType() == SearchDocumentType::journal;
    clearText_->setVisible(!query.isEmpty());
    // A filter alone is enough: with no text and the week filter set, the button is still offered,
    // as there is something to reset.
    clearAll_->setVisible(!query.isEmpty() || controller_->dateFilter() ||
                          controller_->contentFilter());
    // The filters show only in the journal area; elsewhere the results have the body to
    // themselves.
    filtersScroll_->setVisible(journalArea);
    // An unset filter equals none of the values, so no button is selected then; otherwise at most
    // one is.
    for (size_t index = 0; index < std::size(kDateFilters); ++index) {
        dateFilters_[qsizetype(index)]->setSelected(controller_->dateFilter() ==
                                                    kDateFilters[index].value);
    }
    for (size_t index = 0; index < std::size(kContentFilters); ++index) {
        contentFilters_[qsizetype(index)]->setSelected(controller_->contentFilter() ==
                                                       kContentFilters[index].value);
    }
    // Needed here as well as on resize: the stacked height comes from the filters' size hint,
    // which can change with the translated labels while the width stays the same.
    layoutJournalBody();

    renderTags();
    renderAi();
}

// Redraws the tag body alone. render calls it last but one, and eventFilter calls it directly when
// the tag field gains or loses the focus.
void RepositoryNotesSearchSheet::renderTags() {
    if (resultsOnly_ || !tagField_) return;
    // Trimmed, so a query of spaces counts as empty: no clear button, the popular heading and, if
    // there are no tags, the general message instead of the not-found one.
    const QString typed = controller_->queryText().trimmed().toLower();
    const bool focused = tagField_->hasFocus();
    // The matching heading needs both text and focus. With text left in the field but the focus
    // elsewhere, the heading says popular again.
    const bool typing = !typed.isEmpty() && focused;
    clearTag_->setVisible(!typed.isEmpty());
    tagsTitle_->setText(i18n::tr(
        panelKey(typing ? QStringLiteral("tags.matching") : QStringLiteral("tags.popular"))));

    const QList<SearchTagRecord> tags = controller_->visibleTags(focused);
    // Each key holds what a chip shows: id, name and a final 1 or 0 for selected. Selecting a tag
    // with id 7 turns its ending from 0 to 1, so the lists differ and the chips are rebuilt.
    QStringList keys;
    for (const SearchTagRecord& tag : tags)
        keys << tag.id + QLatin1Char('\n') + tag.name + QLatin1Char('\n') +
                    (controller_->isTagSelected(tag.name) ? QLatin1Char('1') : QLatin1Char('0'));
    // render also runs for changes that leave the tags alone, such as a window resize. Keeping the
    // chips then avoids replacing one that has the focus or is being pressed.
    if (keys != chipKeys_) {
        chipKeys_ = keys;
        // A chip may be the one being tapped: it goes once its click is over.
        for (SearchTagChip* chip : chipList_) {
            // deleteLater leaves the widget in place until control returns to the event loop, so
            // it is taken out of the layout and hidden now; otherwise it would sit among the new
            // chips.
            chips_->removeWidget(chip);
            chip->hide();
            chip->deleteLater();
        }
        chipList_.clear();
        for (const SearchTagRecord& tag : tags) {
            auto* chip = new SearchTagChip(QStringLiteral("#") + tag.name,
                                           controller_->isTagSelected(tag.name), chipBox_);
            chip->setObjectName(QStringLiteral("search-tag-") + tag.id);
            // A copy for the closure, since the list of tags ends with this method, long before a
            // click.
            const QString name = tag.name;
            connect(chip, &QPushButton::clicked, this, [this, name] {
                // The focus leaves the field first, so the list shows the popular tags again.
                tagField_->clearFocus();
                // clearFocus has by now run eventFilter and renderTags, which may already have
                // replaced this chip. The deferred deletion keeps the chip and its closure alive
                // until the click has been handled, so name can still be used.
                controller_->selectTag(name);
            });
            chips_->addWidget(chip);
            // A child created after its parent was shown stays hidden until it is shown itself.
            chip->setVisible(true);
            chipList_ << chip;
        }
    }
    chipBox_->setVisible(!tags.isEmpty());
    noTags_->setVisible(tags.isEmpty());
    // Without a query the message says there are no tags and the hint appears below it; with one
    // it says nothing was found and the hint is hidden.
    noTagsText_->setText(i18n::tr(panelKey(typed.isEmpty() ? QStringLiteral("tags.empty")
                                                           : QStringLiteral("tags.not_found"))));
    noTagsHint_->setVisible(typed.isEmpty());
    noTagsHint_->setText(i18n::tr(panelKey(QStringLiteral("tags.hint"))));
    const bool active = controller_->active();
    tagResultsGap_->setVisible(active);
    tagResults_->setVisible(active);
}

// Redraws the AI body. The order matters: note where the keyboard is, hold it, switch the controls
// on or off, then settle it using what was noted.
void RepositoryNotesSearchSheet::renderAi() {
    const bool loading = controller_->loading();
    const bool hasQuery = !controller_->queryText().isEmpty();
    // The panel holds the keyboard while the field or the button it was on steps aside, so it
    // neither lands on the panel's close button nor scrolls away; it goes back afterwards.
    const bool fieldHadKeyboard = aiFieldKeyboard_->holds();
    const bool buttonHadKeyboard = aiSearchKeyboard_->holds();
    // This has to come before the controls are disabled, because Qt moves the focus away from a
    // widget as soon as it is disabled.
    if (loading) {
        aiFieldKeyboard_->holdIn(this);
        aiSearchKeyboard_->holdIn(this);
    }
    aiField_->setEnabled(!loading);
    clearAi_->setVisible(hasQuery && !loading);
    aiSearch_->setEnabled(!loading);
    // Uses the answers taken at the start, since holding the keyboard and changing the enabled
    // state may have moved the focus since then.
    aiFieldKeyboard_->settle(fieldHadKeyboard);
    aiSearchKeyboard_->settle(buttonHadKeyboard);
    aiSearch_->setText(i18n::tr(
        panelKey(loading ? QStringLiteral("ai.searching") : QStringLiteral("ai.search_button"))));
    aiSpinner_->setVisible(loading);
    const auto& response = controller_->aiResponse();
    // Filled only when there is a response; without one the widget keeps its old contents but is
    // hidden by the next line.
    if (response) aiDiagnostics_->show(*response, controller_->aiResults().size());
    aiDiagnostics_->setVisible(response.has_value());
    // The introduction and the results box take turns, so exactly one is switched on. After a
    // failed search there is no response and nothing is loading, but the error makes this false,
    // so the results box appears instead of the examples.
    const bool intro = !response && !loading && !controller_->error();
    aiIntro_->setVisible(intro);
    aiBodyBox_->setVisible(!intro);
}

}  // namespace vellumby
