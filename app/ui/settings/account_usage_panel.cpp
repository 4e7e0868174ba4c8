/*
 * Shows an account's storage and assistant usage in two cards, each loaded, failed and retried on
 * its own. Nothing is requested until the panel is first shown; after that setSource reloads both
 * figures when the scope or the services change. A load marks its state as loading, renders,
 * awaits the service, stores the value or the failure and renders again. Each render throws away
 * the content below the card's title and builds it anew from that state, then emits
 * contentChanged.
 */
#include "ui/settings/account_usage_panel.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/date_formatter.h"
#include "utils/number_format.h"
#include "widgets/breakpoint.h"
#include "widgets/buttons.h"
#include "widgets/flow_layout.h"
#include "widgets/material_icon.h"
#include "widgets/spinner.h"
#include "widgets/tab_order.h"

namespace vellumby {

namespace {

constexpr int kWideWidth = 720;
constexpr qint64 kMiB = 1048576;
constexpr qint64 kGiB = 1073741824;

QString label(const char* key, const Translator::Arguments& args = {}) {
    return i18n::tr(QString::fromLatin1(key), args);
}

// A card with an icon and a title, and a slot below them for the figure's content.
QFrame* makeCard(const QString& icon, const QString& title, const char* name, QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QString::fromLatin1(name));
    card->setProperty("variant", QStringLiteral("card"));
    auto* layout = new QVBoxLayout(card);
    // Sides a little narrower than the height's margins: the warning's actions, an icon and a
    // long word each, keep their width in the narrowest window.
    layout->setContentsMargins(12, 16, 12, 16);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    auto* iconWidget = new MaterialIcon(icon, 24, card);
    iconWidget->setColour(QColor::fromRgba(theme::kPrimary));
    header->addWidget(iconWidget);
    auto* label = new QLabel(title, card);
    QFont font = label->font();
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    // Wraps in the narrowest window rather than push the card past the screen's edge.
    label->setWordWrap(true);
    header->addWidget(label, 1);
    layout->addLayout(header);
    return card;
}

// Replaces the content below a card's title with a fresh widget.
QWidget* replaceContent(QFrame* card, QWidget*& content) {
    // The old content is hidden at once but deleted only later, since a retry click leads here
    // through the load and render methods. Deleting directly would destroy the button while its
    // clicked signal is still running.
    if (content) {
        content->hide();
        content->deleteLater();
    }
    // `content` refers to the panel's member, so the member points to the new widget from here on.
    // The render methods fill it first and call show() afterwards.
    content = new QWidget(card);
    card->layout()->addWidget(content);
    return content;
}

QLabel* addLine(QVBoxLayout* layout, const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    layout->addWidget(label);
    return label;
}

QProgressBar* addBar(QVBoxLayout* layout, double fraction, const QString& accent, const char* name,
                     QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setTextVisible(false);
    bar->setRange(0, 1000);
    bar->setValue(int(fraction * 1000 + 0.5));
    bar->setProperty("thick", true);
    if (!accent.isEmpty()) bar->setProperty("accent", accent);
    layout->addWidget(bar);
    return bar;
}

// A centred spinner while a figure loads.
void showLoading(QVBoxLayout* layout, QWidget* parent) {
    auto* spinner = new Spinner(24, parent);
    spinner->setObjectName(QStringLiteral("usage-loading"));
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
}

// The notice of a figure that could not be loaded, with its retry button.
void showUnavailable(QVBoxLayout* layout, const QString& message, const char* retryName,
                     QWidget* parent, std::function<void()> retry) {
    addLine(layout, message, "usage-unavailable", parent);
    QPushButton* button = makeButton(ButtonStyle::text, label("common.retry"), parent);
    button->setObjectName(QString::fromLatin1(retryName));
    button->setIcon(
        material_icons::icon(QStringLiteral("refresh"), QColor::fromRgba(theme::kPrimary)));
    // With the content widget as context, the connection ends when that content is replaced and
    // deleted, so `retry` cannot run from an outdated notice after that.
    QObject::connect(button, &QPushButton::clicked, parent, std::move(retry));
    layout->addWidget(button, 0, Qt::AlignLeft);
}

// Returns the number without a percent sign: 0.4567 gives "45.7".
QString percentText(double fraction) { return QString::number(fraction * 100, 'f', 1); }

}  // namespace

// Both cards must exist before the first render, because replaceContent adds to their layouts. The
// constructor renders the initial state but calls no service; showEvent starts the loads.
AccountUsagePanel::AccountUsagePanel(RepositoryScope scope,
                                     std::shared_ptr<OnlineAppServices> services,
                                     std::function<void()> onManageAttachments,
                                     std::function<void()> onUpgradePlan, QWidget* parent)
    : QWidget(parent),
      scope_(std::move(scope)),
      services_(std::move(services)),
      onManageAttachments_(std::move(onManageAttachments)),
      onUpgradePlan_(std::move(onUpgradePlan)) {
    setObjectName(QStringLiteral("account-usage-panel"));
    cards_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    cards_->setContentsMargins(0, 0, 0, 0);
    cards_->setSpacing(16);
    storageCard_ = makeCard(QStringLiteral("storage"),
                            label("settings.sections.storage_status.title"), "storage-card", this);
    aiCard_ = makeCard(QStringLiteral("smart_toy"), label("settings.sections.ai_usage.title"),
                       "ai-usage-card", this);
    cards_->addWidget(storageCard_, 1, Qt::AlignTop);
    cards_->addWidget(aiCard_, 1, Qt::AlignTop);
    breakpoint_ = new Breakpoint(this, kWideWidth);
    connect(breakpoint_, &Breakpoint::changed, this, &AccountUsagePanel::placeCards);
    // Applies the current width by hand, as the signal connected above serves later changes.
    placeCards(breakpoint_->isWide());
    renderStorage();
    renderAiUsage();
}

// Units are steps of 1024 although the labels read MB and GB. 1572864 bytes give "1.5 MB", 512
// bytes "0.0 MB", and exactly 1073741824 bytes switch to "1.0 GB". One byte less still prints
// "1024.0 MB".
QString AccountUsagePanel::formatBytes(qint64 bytes) {
    if (bytes < kGiB) return QString::number(double(bytes) / kMiB, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / kGiB, 'f', 1) + QStringLiteral(" GB");
}

// Scopes are compared by value, services by pointer. Before the first show the new source is only
// stored, and showEvent loads from it.
void AccountUsagePanel::setSource(RepositoryScope scope,
                                  std::shared_ptr<OnlineAppServices> services) {
    const bool changed = !(scope == scope_) || services.get() != services_.get();
    // Assigned before the loads start, because these copy both members at their beginning. Loads
    // still running for the former source compare their copies with the members and drop their
    // result.
    scope_ = std::move(scope);
    services_ = std::move(services);
    if (changed && started_) {
        loadStorage();
        loadAiUsage();
    }
}

// Only the first show loads; showing the panel again keeps the figures it has.
void AccountUsagePanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (started_) return;
    started_ = true;
    loadStorage();
    loadAiUsage();
}

void AccountUsagePanel::placeCards(bool wide) {
    cards_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// Runs up to the co_await within the call, so the spinner is on screen state before the caller
// continues. The local copies keep the services alive during the wait and record which source was
// asked, even if setSource replaces the members meanwhile.
QCoro::Task<void> AccountUsagePanel::loadStorage() {
    QPointer<AccountUsagePanel> self(this);
    std::shared_ptr<OnlineAppServices> services = services_;
    const RepositoryScope scope = scope_;
    storage_.loading = true;
    storage_.failure.reset();
    renderStorage();
    std::optional<OnlineStorageStatus> value;
    std::optional<OnlineUsageException> failure;
    // Any other standard exception is turned into an OnlineUsageException, so the state holds a
    // single failure type. The card shows the same notice for both.
    try {
        value = co_await services->getStorageStatus(scope);
    } catch (const OnlineUsageException& error) {
        failure = error;
    } catch (const std::exception&) {
        failure = OnlineUsageException(OnlineUsageFailureCode::storageUnavailable,
                                       QStringLiteral("storage_unavailable"));
    }
    // A panel that went away, or that shows another account by now, keeps its state.
    if (!self || !(self->scope_ == scope) || self->services_ != services) co_return;
    // The check above has shown that the panel still exists, so members may be used directly
    // again. After a failure `value` is empty, which also clears the figure of an earlier load.
    storage_.value = value;
    storage_.failure = failure;
    storage_.loading = false;
    renderStorage();
}

// Takes the same steps as loadStorage on a state of its own, so the two run side by side and one
// can fail while the other shows its figure.
QCoro::Task<void> AccountUsagePanel::loadAiUsage() {
    QPointer<AccountUsagePanel> self(this);
    std::shared_ptr<OnlineAppServices> services = services_;
    const RepositoryScope scope = scope_;
    aiUsage_.loading = true;
    aiUsage_.failure.reset();
    renderAiUsage();
    std::optional<OnlineAiUsage> value;
    std::optional<OnlineUsageException> failure;
    try {
        value = co_await services->getAiUsage(scope);
    } catch (const OnlineUsageException& error) {
        failure = error;
    } catch (const std::exception&) {
        failure = OnlineUsageException(OnlineUsageFailureCode::usageUnavailable,
                                       QStringLiteral("usage_unavailable"));
    }
    // The test of `self` has to come first: if the panel was destroyed during the wait, the other
    // comparisons would read freed memory.
    if (!self || !(self->scope_ == scope) || self->services_ != services) co_return;
    aiUsage_.value = value;
    aiUsage_.failure = failure;
    aiUsage_.loading = false;
    renderAiUsage();
}

// Lists the stops in the order of the cards, storage first. The widgets belong to the current
// contents, so the list is outdated after the next render and has to be asked for again on
// contentChanged.
QList<QWidget*> AccountUsagePanel::tabStops() const {
    return tab_order::stopsIn(storageContent_) + tab_order::stopsIn(aiContent_);
}

void AccountUsagePanel::renderStorage() {
    QWidget* content = replaceContent(storageCard_, storageContent_);
    fillStorage(content);
    content->show();
    // Emitted last, so that a listener calling tabStops finds the new widgets.
    emit contentChanged();
}

// Loading is tested first because a reload leaves the former value in place until the answer
// comes. Only when there is neither a load nor a failure, and a value is present, is the figure
// drawn.
void AccountUsagePanel::fillStorage(QWidget* content) {
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (storage_.loading) {
        showLoading(layout, content);
        return;
    }
    if (storage_.failure || !storage_.value) {
        showUnavailable(layout, label("settings.sections.storage_status.unavailable"),
                        "storage-retry", content, [this] { loadStorage(); });
        return;
    }
    const OnlineStorageStatus& status = *storage_.value;
    const double fraction = status.usageFraction();
    const bool exceeded = status.quotaState == OnlineQuotaState::exceeded;
    // The first case that holds wins: exceeded, then critical, then near the limit. An account
    // that is both exceeded and critical thus shows the exceeded text. The near-limit label is
    // wrapped in an optional to give the conditional a common type with nullopt.
    const std::optional<QString> warning =
        exceeded              ? label("settings.sections.storage_status.quota_exceeded")
        : status.isCritical() ? label("settings.sections.storage_warning.critical.title")
        : status.isNearLimit()
            ? std::optional<QString>(label("settings.sections.storage_warning.near_limit.title"))
            : std::nullopt;
    // Critical and exceeded share the error colour. The warning colour in `accent` matters only
    // near the limit, since without a warning the method returns before using it.
    const bool errorAccent = status.isCritical() || exceeded;
    const QRgb accent = errorAccent ? theme::kError : theme::kWarning;

    QLabel* tariff = addLine(layout, status.tariffCode.toUpper(), "storage-tariff", content);
    theme::setTextRole(tariff, theme::TextRole::headline);
    tariff->setStyleSheet(
        QStringLiteral("color: %1;").arg(QColor::fromRgba(theme::kPrimary).name()));
    addBar(
        layout, fraction,
        warning ? (errorAccent ? QStringLiteral("error") : QStringLiteral("warning")) : QString(),
        "storage-progress", content);
    addLine(layout,
            label("settings.sections.storage_status.used_available",
                  {{QStringLiteral("used"), formatBytes(status.usedBytes)},
                   {QStringLiteral("available"), formatBytes(status.availableBytes)}}),
            "storage-used", content);
    QLabel* limit = addLine(layout,
                            label("settings.sections.storage_status.limit",
                                  {{QStringLiteral("limit"), formatBytes(status.limitBytes)},
                                   {QStringLiteral("percent"), percentText(fraction)}}),
                            "storage-limit", content);
    theme::setTextRole(limit, theme::TextRole::secondary);
    // Everything below, the two action buttons included, appears only together with a warning.
    if (!warning) return;

    const QColor colour = QColor::fromRgba(accent);
    auto* box = new QLabel(*warning, content);
    box->setObjectName(QStringLiteral("storage-warning"));
    box->setWordWrap(true);
    // "%1" stands twice, for text and border, and a single arg call fills both. The background
    // takes the same colour with an alpha of 31 out of 255, about 12 percent.
    box->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, 31); border: 1px solid %1;"
                       " border-radius: 8px; padding: 8px 12px; }")
            .arg(colour.name())
            .arg(colour.red())
            .arg(colour.green())
            .arg(colour.blue()));
    layout->addWidget(box);
    // The two actions stand in a row where the card is wide enough, else one under the other.
    auto* actionRow = new QWidget(content);
    auto* actions = new FlowLayout(actionRow, 4, 4);
    actions->setContentsMargins(0, 0, 0, 0);
    QPushButton* manage = makeWrappingButton(
        ButtonStyle::text, label("settings.sections.storage_status.manage_attachments"), content);
    manage->setObjectName(QStringLiteral("storage-manage-attachments"));
    manage->setIcon(
        material_icons::icon(QStringLiteral("attachment"), QColor::fromRgba(theme::kPrimary)));
    connect(manage, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a panel built without this callback shows the
        // button but a click does nothing.
        if (onManageAttachments_) onManageAttachments_();
    });
    QPushButton* upgrade = makeWrappingButton(
        ButtonStyle::text, label("settings.sections.tariff.upgrade_button"), content);
    upgrade->setObjectName(QStringLiteral("storage-upgrade-plan"));
    upgrade->setIcon(
        material_icons::icon(QStringLiteral("upgrade"), QColor::fromRgba(theme::kPrimary)));
    connect(upgrade, &QPushButton::clicked, this, [this] {
        if (onUpgradePlan_) onUpgradePlan_();
    });
    actions->addWidget(manage);
    actions->addWidget(upgrade);
    layout->addWidget(actionRow);
}

// Works like renderStorage on the other card, with contentChanged again after the new content is
// in place.
void AccountUsagePanel::renderAiUsage() {
    QWidget* content = replaceContent(aiCard_, aiContent_);
    fillAiUsage(content);
    content->show();
    emit contentChanged();
}

void AccountUsagePanel::fillAiUsage(QWidget* content) {
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (aiUsage_.loading) {
        showLoading(layout, content);
        return;
    }
    // The retry repeats only this card's load and leaves the storage figure alone.
    if (aiUsage_.failure || !aiUsage_.value) {
        showUnavailable(layout, label("settings.sections.ai_usage.unavailable"), "ai-usage-retry",
                        content, [this] { loadAiUsage(); });
        return;
    }
    const OnlineAiUsage& usage = *aiUsage_.value;
    // The state comes with the answer and is not worked out from the token counts. Unlike storage,
    // this bar has no warning stage: it has the error accent or none.
    const bool exceeded = usage.quotaState == OnlineQuotaState::exceeded;
    addBar(layout, usage.usageFraction(), exceeded ? QStringLiteral("error") : QString(),
           "ai-usage-progress", content);
    addLine(layout,
            label("settings.sections.ai_usage.tokens",
                  {{QStringLiteral("used"), formatTokenCount(usage.usedTokens)},
                   {QStringLiteral("limit"), formatTokenCount(usage.limitTokens)}}),
            "ai-usage-tokens", content);
    addLine(layout,
            label("settings.sections.ai_usage.available",
                  {{QStringLiteral("available"), formatTokenCount(usage.availableTokens)}}),
            "ai-usage-available", content);
    // A missing reset time has to count as no reset whatever the period kind, because the other
    // branch dereferences resetsAt.
    const bool noReset = usage.periodKind == QLatin1String("lifetime") || !usage.resetsAt;
    QLabel* reset = addLine(
        layout,
        noReset ? label("settings.sections.ai_usage.no_reset")
                : label("settings.sections.ai_usage.resets_at",
                        {{QStringLiteral("date"),
                          DateFormatter::formatFullDate(usage.resetsAt->toLocalTime().date(),
                                                        translations().locale())}}),
        "ai-usage-reset", content);
    theme::setTextRole(reset, theme::TextRole::secondary);
    if (exceeded) {
        QLabel* quota = addLine(layout, label("settings.sections.ai_usage.quota_exceeded"),
                                "ai-usage-exceeded", content);
        theme::setTextRole(quota, theme::TextRole::error);
    }
}

}  // namespace vellumby
