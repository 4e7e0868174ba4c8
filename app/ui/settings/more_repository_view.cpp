/*
 * Builds the settings screen as one scrolling column and keeps two parts of it, the categories
 * entry and the account settings editor, in step with live queries. For both parts a watch
 * function starts or restarts the query, its callbacks store the record or the failure, and a
 * render function turns that stored state into what is visible. The settings editor is made when
 * the first record arrives and is fed later records instead of being rebuilt. Where the scope is a
 * local profile or an account, or an input is empty, the constructor leaves out or swaps the parts
 * that depend on it.
 */
#include "ui/settings/more_repository_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/analytics/amplitude_service.h"
#include "platform/url_launcher.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"
#include "ui/settings/account_usage_panel.h"
#include "ui/settings/community_links_card.h"
#include "ui/settings/linked_accounts_card.h"
#include "ui/settings/settings_editor.h"
#include "ui/settings/settings_tile.h"
#include "widgets/buttons.h"
#include "widgets/material_icon.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/tab_order.h"

namespace vellumby {

namespace {

QString trKey(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// The content stops growing here. In a page 1000 wide, the outer margins take 32 and the content
// 760, and the remaining 208 stays empty.
constexpr int kMaxContentWidth = 760;

// The colour goes through `name()`, which writes `#rrggbb` without alpha, so the line is drawn
// opaque whatever alpha the theme constant has.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                            .arg(QColor::fromRgba(theme::kOutline).name()));
    return line;
}

QLabel* heading(const char* key, QWidget* parent) {
    auto* label = new QLabel(trKey(key), parent);
    label->setWordWrap(true);
    theme::setTextRole(label, theme::TextRole::title);
    label->setContentsMargins(4, 8, 4, 0);
    return label;
}

// Returns a frame that is not in any layout yet and hands its inner layout out through `body`: the
// caller places the frame and fills the layout.
QFrame* card(QWidget* parent, QVBoxLayout** body) {
    auto* frame = new QFrame(parent);
    frame->setProperty("variant", QStringLiteral("card"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(4, 4, 4, 4);
    *body = layout;
    return frame;
}

// Lays `row` (an icon, the texts in `texts`, a control) out top to bottom while the width that
// `area` offers `card` is too narrow for them side by side (a long word of the texts at large
// text), so that the card takes the width it is given instead of widening the screen.
class StackWhenNarrow : public QObject {
public:
    // The card owns this object, so callers need not keep the pointer. Both widgets are watched
    // because either width can change alone: when the card's own minimum holds the page wider than
    // the viewport, resizing the viewport does not resize the card.
    StackWhenNarrow(QScrollArea* area, QWidget* card, QBoxLayout* row, QLayout* texts)
        : QObject(card), area_(area), card_(card), row_(row), texts_(texts) {
        card->installEventFilter(this);
        area->viewport()->installEventFilter(this);
    }

protected:
    // Only reacts to the event and passes it on, so the card and the viewport still handle their
    // own resizing.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) place();
        return QObject::eventFilter(watched, event);
    }

private:
    // Compares the width on offer with the width the row needs side by side and turns the row
    // accordingly. The need is summed from size hints and minimum sizes, not from the present
    // geometry, so it comes out the same whichever way the row lies now.
    void place() {
        // The area is held weakly and may have no page set; without both there is no width to
        // measure.
        if (!area_ || !area_->widget()) return;
        // What the screen offers the card: the viewport less the screen's margins around it.
        const int offered =
            area_->viewport()->width() - (area_->widget()->width() - card_->width());
        // The width the row takes side by side: its margins and spacing, its texts' narrowest
        // and its other items as they are.
        const QMargins margins = row_->contentsMargins();
        // For example, with row margins of 12 and 12, no card margins, items of 24, 200 and 20 and
        // two gaps of 16, the sum is 24 + 244 + 32 = 300. An offer of 300 keeps the row side by
        // side, 299 stacks it.
        const QMargins cardMargins = card_->contentsMargins();
        int beside = margins.left() + margins.right() + cardMargins.left() + cardMargins.right();
        int items = 0;
        for (int index = 0; index < row_->count(); ++index) {
            QLayoutItem* item = row_->itemAt(index);
            // An empty item, such as a hidden widget, takes neither width nor a gap, so it must
            // not be counted in `items` either.
            if (item->isEmpty()) continue;
            beside +=
                item->layout() == texts_ ? texts_->minimumSize().width() : item->sizeHint().width();
            ++items;
        }
        // There is one gap fewer than there are items; the `max` keeps a row without visible items
        // from subtracting a gap.
        beside += row_->spacing() * std::max(0, items - 1);
        const auto direction =
            offered >= beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (row_->direction() != direction) row_->setDirection(direction);
    }

    QPointer<QScrollArea> area_;
    // Plain pointers are enough here: the row and the texts are laid out inside the card, and the
    // card is this object's parent.
    QWidget* card_;
    QBoxLayout* row_;
    QLayout* texts_;
};

// No error code is passed, so both error tiles show the same general, retryable message whatever
// exception ended the query.
QString loadFailedMessage() {
    return userFacingErrorForCode(std::nullopt, {.retryable = true}).message();
}

}  // namespace

// Makes the widgets in the order in which they stand, which is also Qt's default Tab order. Two
// parts get their controls later, the usage panel and the editor, and are put into the Tab order
// when those exist.
MoreRepositoryView::MoreRepositoryView(RepositoryScope scope, MoreRepositoryInputs inputs,
                                       QWidget* parent)
    : FieldScrollArea(parent), scope_(std::move(scope)), inputs_(std::move(inputs)) {
    // The parameters have been moved from, so everything below must read `scope_` and `inputs_`.
    setObjectName(QStringLiteral("more-tab"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(this);
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(16, 16, 16, 24);
    auto* content = new QWidget(page);
    content->setMaximumWidth(kMaxContentWidth);
    outer->addWidget(content);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);
    setWidget(page);

    const bool local = scope_.isLocalProfile();

    // 1, 2: the scope's usage.
    if (local && inputs_.readLocalDatabaseUsage) {
        column_->addWidget(new LocalDatabaseUsageCard(inputs_.readLocalDatabaseUsage, content));
    }
    if (!local) {
        // The handler below looks up `categoriesEntry_` when the signal comes, not when it is
        // connected, so that entry has to be made before the panel first reports a change. `usage`
        // can be captured as it is because it is the sender.
        auto* usage =
            new AccountUsagePanel(scope_, inputs_.services, inputs_.openAttachmentManagement,
                                  inputs_.openUpgradePage, content);
        // Its cards are made anew with each answer: Tab reaches them first, where they show.
        connect(usage, &AccountUsagePanel::contentChanged, this,
                [this, usage] { tab_order::placeBefore(categoriesEntry_, usage->tabStops()); });
        column_->addWidget(usage);
        column_->addWidget(divider(content));
    }

    // 3, 4: categories.
    column_->addWidget(heading("home.categories_common.title", content));
    QVBoxLayout* categoriesBody = nullptr;
    column_->addWidget(card(content, &categoriesBody));
    categoriesEntry_ =
        new SettingsTile(QStringLiteral("category"), trKey("home.category_settings_page.title"), {},
                         QStringLiteral("chevron_right"), content);
    categoriesEntry_->setObjectName(QStringLiteral("open-category-settings"));
    // The returned task is dropped on purpose: a QCoro task starts running at the call and goes on
    // without its handle.
    connect(categoriesEntry_, &QPushButton::clicked, this, [this] { openCategories(); });
    categoriesBody->addWidget(categoriesEntry_);
    // Shares the card with the entry above; `renderCategories` shows exactly one of the two.
    categoriesError_ = new QWidget(content);
    categoriesError_->setObjectName(QStringLiteral("categories-stream-error"));
    {
        auto* row = new QHBoxLayout(categoriesError_);
        row->setContentsMargins(0, 0, 8, 0);
        auto* tile =
            new SettingsTile(QStringLiteral("sync_problem"), trKey("repository_ui.load_failed"),
                             loadFailedMessage(), {}, categoriesError_);
        // The tile only carries the message, so Tab skips it and goes to the retry button beside
        // it.
        tile->setFocusPolicy(Qt::NoFocus);
        row->addWidget(tile, 1);
        QToolButton* retry = makeIconButton(
            QStringLiteral("refresh"), i18n::tr(QStringLiteral("common.retry")), categoriesError_);
        retry->setObjectName(QStringLiteral("retry-settings-categories"));
        connect(retry, &QToolButton::clicked, this, &MoreRepositoryView::watchCategories);
        row->addWidget(retry);
    }
    categoriesBody->addWidget(categoriesError_);

    // 5 to 7: the account settings editor.
    column_->addWidget(divider(content));
    column_->addWidget(divider(content));
    column_->addWidget(heading("repository_ui.timezone_section", content));
    auto* loading = new QProgressBar(content);
    loading->setObjectName(QStringLiteral("account-settings-loading"));
    // An equal minimum and maximum of 0 turns the bar into a busy indicator, as the progress of
    // the query is not known.
    loading->setRange(0, 0);
    loading->setTextVisible(false);
    loading->setFixedHeight(4);
    settingsLoading_ = loading;
    column_->addWidget(settingsLoading_);
    QVBoxLayout* errorBody = nullptr;
    settingsError_ = card(content, &errorBody);
    settingsError_->setObjectName(QStringLiteral("account-settings-stream-error"));
    {
        auto* row = new QHBoxLayout;
        auto* tile =
            new SettingsTile(QStringLiteral("sync_problem"), trKey("repository_ui.load_failed"),
                             loadFailedMessage(), {}, settingsError_);
        tile->setFocusPolicy(Qt::NoFocus);
        row->addWidget(tile, 1);
        QPushButton* retry =
            makeButton(ButtonStyle::text, i18n::tr(QStringLiteral("common.retry")), settingsError_);
        retry->setObjectName(QStringLiteral("retry-account-settings"));
        connect(retry, &QPushButton::clicked, this, &MoreRepositoryView::watchSettings);
        row->addWidget(retry);
        errorBody->addLayout(row);
    }
    column_->addWidget(settingsError_);
    // An empty layout that keeps the editor's place in the column. The editor is made only with
    // the first record, when the widgets below are already there.
    editorSlot_ = new QVBoxLayout;
    column_->addLayout(editorSlot_);
    // Must run before the widgets below the editor are made; taken later, the last stop would be a
    // control beneath the editor and Tab would reach the editor too late.
    const QList<QWidget*> stopsAbove = tab_order::stopsIn(content);
    beforeEditor_ = stopsAbove.isEmpty() ? nullptr : stopsAbove.last();

    // 8: linked sign-in methods.
    if (!local) {
        column_->addWidget(divider(content));
        column_->addWidget(new LinkedAccountsCard(scope_, inputs_.services, {}, content));
    }

    // 9, 10: analytics.
    column_->addWidget(divider(content));
    {
        QVBoxLayout* body = nullptr;
        QFrame* analyticsCard = card(content, &body);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(16);
        auto* icon = new MaterialIcon(QStringLiteral("analytics"), 24, analyticsCard);
        icon->setColour(QColor::fromRgba(theme::kPrimary));
        row->addWidget(icon);
        auto* texts = new QVBoxLayout;
        auto* title = new QLabel(trKey("settings.sections.analytics.title"), analyticsCard);
        title->setWordWrap(true);
        texts->addWidget(title);
        auto* description =
            new QLabel(trKey("settings.sections.analytics.description"), analyticsCard);
        description->setWordWrap(true);
        theme::setTextRole(description, theme::TextRole::secondary);
        texts->addWidget(description);
        row->addLayout(texts, 1);
        analytics_ = new QCheckBox(analyticsCard);
        analytics_->setObjectName(QStringLiteral("analytics-enabled"));
        analytics_->setAccessibleName(trKey("settings.sections.analytics.title"));
        // Without an analytics service the box stays unchecked and disabled.
        analytics_->setChecked(inputs_.analytics && inputs_.analytics->isEnabled());
        analytics_->setEnabled(inputs_.analytics != nullptr);
        // `clicked` comes from the user's action and not from `setChecked`, so `setAnalytics` can
        // correct the box without calling itself again.
        connect(analytics_, &QCheckBox::clicked, this, &MoreRepositoryView::setAnalytics);
        row->addWidget(analytics_);
        body->addLayout(row);
        new StackWhenNarrow(this, analyticsCard, row, texts);
        column_->addWidget(analyticsCard);
    }

    // 11 to 13: mode switch and logout.
    column_->addWidget(divider(content));
    QPushButton* switchMode = makeWrappingButton(
        ButtonStyle::tonal,
        local ? trKey("repository_ui.switch_online") : trKey("repository_ui.switch_local"),
        content);
    switchMode->setObjectName(QStringLiteral("switch-app-mode"));
    switchMode->setIcon(
        material_icons::icon(local ? QStringLiteral("cloud") : QStringLiteral("phonelink_lock")));
    // An empty action makes the click do nothing. The same goes for the logout button below.
    connect(switchMode, &QPushButton::clicked, this, [this] {
        if (inputs_.confirmSwitchMode) inputs_.confirmSwitchMode();
    });
    column_->addWidget(switchMode);
    if (!local) {
        QPushButton* logout =
            makeWrappingButton(ButtonStyle::text, trKey("repository_ui.logout_online"), content);
        logout->setObjectName(QStringLiteral("logout-online-account"));
        connect(logout, &QPushButton::clicked, this, [this] {
            if (inputs_.logout) inputs_.logout();
        });
        column_->addWidget(logout);
    }

    // 14 to 17: the user's data and the community.
    column_->addWidget(divider(content));
    if (inputs_.markdownExport) {
        column_->addWidget(
            new MarkdownExportCard(inputs_.markdownExport, inputs_.chooseArchivePath, content));
    }
    column_->addWidget(new UnavailableDataActions(!inputs_.markdownExport, content));
    column_->addWidget(new CommunityLinksCard(inputs_.launchUrl, content));
    // Takes up spare height at the bottom, so the cards are not stretched on a tall window.
    column_->addStretch(1);

    // These come last because both render at once and touch the entry, the error widgets and the
    // loading bar, whose pointers have no value until they are made above.
    watchCategories();
    watchSettings();
}

// The members, both subscriptions among them, are destroyed before the base class deletes the
// child widgets that their callbacks draw into.
MoreRepositoryView::~MoreRepositoryView() = default;

// Serves as first start and as retry. Clearing the failure and rendering before listening brings
// the entry back at once, with the count last received.
void MoreRepositoryView::watchCategories() {
    categoriesFailed_ = false;
    // Assigned separately so that the old subscription is let go before the new query starts, and
    // the two are never held together.
    categoriesSubscription_ = Subscription();
    renderCategories();
    // The callbacks hold the view weakly, since a stream may still call them when the view is
    // gone.
    QPointer<MoreRepositoryView> self(this);
    categoriesSubscription_ = inputs_.categories->watchCategories().listen(
        [self](const QList<CategoryRecord>& categories) {
            if (!self) return;
            self->categories_ = categories;
            self->categoriesFailed_ = false;
            self->renderCategories();
        },
        [self](std::exception_ptr) {
            if (!self) return;
            self->categoriesFailed_ = true;
            self->renderCategories();
        });
}

// Works like `watchCategories`. `settings_` is kept across a failure, so a retry shows the editor
// with the last record right away instead of the loading bar.
void MoreRepositoryView::watchSettings() {
    settingsFailed_ = false;
    settingsSubscription_ = Subscription();
    renderSettings();
    QPointer<MoreRepositoryView> self(this);
    settingsSubscription_ = inputs_.accountSettings->watchSettings().listen(
        [self](const AccountSettingsRecord& record) {
            if (!self) return;
            self->settings_ = record;
            self->settingsFailed_ = false;
            self->renderSettings();
        },
        [self](std::exception_ptr) {
            if (!self) return;
            self->settingsFailed_ = true;
            self->renderSettings();
        });
}

void MoreRepositoryView::renderCategories() {
    categoriesEntry_->setVisible(!categoriesFailed_);
    categoriesError_->setVisible(categoriesFailed_);
    // Before the first answer the subtitle reads "0 / 4"; with three categories it reads "3 / 4".
    const qsizetype count = categories_ ? categories_->size() : 0;
    categoriesEntry_->setSubtitle(QString::number(count) + QStringLiteral(" / ") +
                                  QString::number(kMaxCategories));
}

// Shows one of three states: the error card after a failure, the loading bar while no record has
// ever arrived, or the editor. A failure only hides the editor, so its model and widgets are still
// there for the next record.
void MoreRepositoryView::renderSettings() {
    settingsError_->setVisible(settingsFailed_);
    settingsLoading_->setVisible(!settingsFailed_ && !settings_);
    if (settingsFailed_ || !settings_) {
        if (editor_) editor_->hide();
        return;
    }
    if (!editorModel_) {
        // The save action captures its own shared pointer, not the view, so the repository stays
        // alive for as long as a copy of the action does.
        auto repository = inputs_.accountSettings;
        SettingsEditorModel::SaveAction save =
            [repository](AccountSettingsRecord record, AccountLocalePatch patch, bool markHandled) {
                return repository->saveSettings(std::move(record), patch, markHandled);
            };
        editorModel_ = new SettingsEditorModel(*settings_, save, inputs_.systemUtcOffset, this);
        editor_ = new SettingsEditor(editorModel_, widget());
        editorSlot_->addWidget(editor_);
        // Made with the first record, after the rest of the screen: Tab reaches it where it
        // is shown.
        tab_order::chain(QList<QWidget*>{beforeEditor_} + tab_order::stopsIn(editor_));
    } else {
        // Feeding the same model keeps the editor's widgets, and with them the keyboard focus and
        // the Tab order set above.
        editorModel_->takeRecord(*settings_);
    }
    editor_->show();
}

// Looks for the navigator before making the page, so no page is made that nothing would take.
// Nothing after the `co_await` uses the view, which may be gone by the time the push completes.
QCoro::Task<void> MoreRepositoryView::openCategories() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator || !inputs_.makeCategorySettingsPage) co_return;
    QWidget* page = inputs_.makeCategorySettingsPage();
    if (!page) co_return;
    co_await navigator->push(page);
}

void MoreRepositoryView::setAnalytics(bool enabled) {
    if (!inputs_.analytics) return;
    inputs_.analytics->setEnabled(enabled);
    // Reads the state back from the service, so the box shows what is in force and not merely what
    // was clicked.
    analytics_->setChecked(inputs_.analytics->isEnabled());
    showSnackBar(this, {.text = enabled ? trKey("settings.snackbar.analytics_enabled")
                                        : trKey("settings.snackbar.analytics_disabled")});
}

}  // namespace vellumby
