/*
 * Edits the UTC offset and the two reminder times of an account settings record. The model holds
 * the working copy; the form sends the user's choices to it, and each `changed` signal makes the
 * form copy the model's state back into its controls. Saving builds a new record from the working
 * copy and awaits the action given at construction. While that runs, the saving flag turns away a
 * second save and incoming records, and the form's controls are disabled.
 */
#include "ui/settings/settings_editor.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "data/repositories/account_settings_validation.h"
#include "ui/app/tab_host_common.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/settings/settings_tile.h"
#include "widgets/buttons.h"
#include "widgets/choice_box.h"
#include "widgets/date_picker.h"
#include "widgets/material_icon.h"

namespace vellumby {

namespace {

QString editorText(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// Reads one whole number with an optional sign and surrounding spaces: " 07 " gives 7 and "+9"
// gives 9, while "7a" and an empty text give none. A number too large for `int` passes the pattern
// but fails `toInt`, and gives none as well.
std::optional<int> decimalPart(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^\\s*([+-]?[0-9]+)\\s*\\z"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const int value = match.captured(1).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Compares the text exactly, so an offset counts only in the spelling that the supported list
// uses.
bool isSupportedOffset(const QString& offset) {
    for (const FixedUtcOffsetEntry& entry : AccountSettingsValidation::supportedOffsets()) {
        if (entry.offset == offset) return true;
    }
    return false;
}

// Makes a card with a title and a description, both given as translation keys, and hands out its
// layout so that the caller's controls follow below them. The caller places the card.
QFrame* makeEditorCard(QWidget* parent, const char* title, const char* description,
                       QVBoxLayout** body) {
    auto* card = new QFrame(parent);
    card->setProperty("variant", QStringLiteral("card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(8);
    auto* heading = new QLabel(editorText(title), card);
    heading->setWordWrap(true);
    theme::setTextRole(heading, theme::TextRole::title);
    layout->addWidget(heading);
    auto* text = new QLabel(editorText(description), card);
    text->setWordWrap(true);
    theme::setTextRole(text, theme::TextRole::secondary);
    layout->addWidget(text);
    *body = layout;
    return card;
}

}  // namespace

// ---- Model ----

SettingsEditorModel::SettingsEditorModel(AccountSettingsRecord record, SaveAction save,
                                         SystemOffset systemOffset, QObject* parent)
    : QObject(parent), save_(std::move(save)), systemOffset_(std::move(systemOffset)) {
    // Tests the member because the parameter has been moved from. After this the function is never
    // empty, and `useSystemTimezone` can call it without a check.
    if (!systemOffset_)
        systemOffset_ = [] { return AccountSettingsValidation::systemFixedUtcOffset(); };
    // The first record takes the same path as later ones, so its fallbacks apply from the start.
    // Nobody can be connected yet, so the signal it emits goes unheard.
    takeRecord(record);
}

// Accepts exactly two parts within the range of a clock: "7:5" gives 07:05, while "24:00",
// "09:00:00" and "noon" give the fallback. The range is checked first because `QTime` would
// otherwise be invalid.
QTime SettingsEditorModel::parseTime(const QString& text) {
    const QTime fallback(9, 0);
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2) return fallback;
    const std::optional<int> hour = decimalPart(parts[0]);
    const std::optional<int> minute = decimalPart(parts[1]);
    if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) {
        return fallback;
    }
    return QTime(*hour, *minute);
}

// Pads both parts to two digits, so five past seven becomes "07:05". The form's subtitles and the
// saved record share this format.
QString SettingsEditorModel::formatTime(QTime time) {
    return QStringLiteral("%1:%2")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

// Replaces the working copy, including edits not saved yet, except during a save, when the record
// is ignored so that the values being written stay on screen. An unsupported offset becomes
// "+00:00". Missing reminders become 09:00 and 21:00: a record with only "08:30" gives 08:30 and
// 21:00, and times after the second are not used.
void SettingsEditorModel::takeRecord(const AccountSettingsRecord& record) {
    if (saving_) return;
    record_ = record;
    offset_ = isSupportedOffset(record.utcOffset) ? record.utcOffset : QStringLiteral("+00:00");
    morning_ = parseTime(record.reminderTimes.isEmpty() ? QStringLiteral("09:00")
                                                        : record.reminderTimes[0]);
    evening_ = parseTime(record.reminderTimes.size() >= 2 ? record.reminderTimes[1]
                                                          : QStringLiteral("21:00"));
    emit changed();
}

void SettingsEditorModel::setOffset(const QString& offset) {
    if (offset == offset_) return;
    offset_ = offset;
    emit changed();
}

void SettingsEditorModel::setMorning(QTime time) {
    morning_ = time;
    emit changed();
}

void SettingsEditorModel::setEvening(QTime time) {
    evening_ = time;
    emit changed();
}

// Changes only the working copy; the offset is stored with the next save. If the system gives no
// offset or one outside the supported list, the chosen offset stays and an error is set.
void SettingsEditorModel::useSystemTimezone() {
    const std::optional<QString> system = systemOffset_();
    if (system && isSupportedOffset(*system)) {
        offset_ = *system;
        error_.reset();
    } else {
        error_ = editorText("settings.repository.unsupported_system_timezone");
    }
    emit changed();
}

// Announces the saving state, awaits the action, then publishes the outcome. The working copy is
// left alone on failure, so the user can try again with the same values.
QCoro::Task<void> SettingsEditorModel::save() {
    if (saving_) co_return;
    // The model can be destroyed while the action runs, so this is checked before any member is
    // touched after the `co_await`.
    QPointer<SettingsEditorModel> self(this);
    saving_ = true;
    error_.reset();
    emit changed();
    // Taken before waiting, as a fixed copy of the edits. The locale is not edited here and is
    // carried over from the last record taken.
    AccountSettingsRecord record{
        .utcOffset = offset_,
        .reminderTimes = {formatTime(morning_), formatTime(evening_)},
        .locale = record_.locale,
        .timezoneFirstRunHandled = false,
    };
    // A local copy lives in the coroutine's frame, so the function being awaited survives even if
    // the model and its `save_` do not.
    SaveAction save = save_;
    std::optional<QString> failure;
    try {
        co_await save(record, AccountLocalePatch{}, false);
    } catch (const std::exception& error) {
        failure = userErrorMessage(error);
    }
    if (!self) co_return;
    error_ = failure;
    saving_ = false;
    emit changed();
}

// ---- Widget ----

SettingsEditor::SettingsEditor(SettingsEditorModel* model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("settings-editor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    QVBoxLayout* offsetBody = nullptr;
    layout->addWidget(makeEditorCard(this, "settings.repository.timezone_title",
                                     "settings.repository.timezone_description", &offsetBody));
    auto* offsetLabel = new QLabel(editorText("settings.repository.select_timezone"), this);
    theme::setTextRole(offsetLabel, theme::TextRole::secondary);
    offsetBody->addWidget(offsetLabel);
    offsets_ = new ChoiceBox(this);
    offsets_->setObjectName(QStringLiteral("settings-utc-offset"));
    // Sizes the box by the eight characters set below, not by its longest label, so long offset
    // names do not widen the page.
    offsets_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    offsets_->setMinimumContentsLength(8);
    for (const FixedUtcOffsetEntry& entry : AccountSettingsValidation::supportedOffsets()) {
        // The label is what the user sees; the offset kept as item data is what the model receives
        // and what `render` searches for.
        offsets_->addItem(entry.label(), entry.offset);
    }
    // `activated` comes only from the user's choice. When `render` sets the index it is not
    // emitted, so the model's change does not return to the model.
    connect(offsets_, &QComboBox::activated, this,
            [this](int index) { model_->setOffset(offsets_->itemData(index).toString()); });
    offsetBody->addWidget(offsets_);
    systemOffset_ = makeWrappingButton(ButtonStyle::text,
                                       editorText("settings.repository.use_system_timezone"), this);
    systemOffset_->setObjectName(QStringLiteral("use-system-timezone"));
    systemOffset_->setIcon(material_icons::icon(QStringLiteral("my_location")));
    connect(systemOffset_, &QPushButton::clicked, model_, &SettingsEditorModel::useSystemTimezone);
    offsetBody->addWidget(systemOffset_, 0, Qt::AlignLeft);

    QVBoxLayout* remindersBody = nullptr;
    layout->addWidget(makeEditorCard(this, "settings.repository.reminders_title",
                                     "settings.repository.reminders_description", &remindersBody));
    morning_ =
        new SettingsTile(QStringLiteral("wb_sunny"), editorText("settings.repository.morning"), {},
                         QStringLiteral("chevron_right"), this);
    morning_->setObjectName(QStringLiteral("settings-morning-time"));
    connect(morning_, &QPushButton::clicked, this, [this] { pickTime(true); });
    remindersBody->addWidget(morning_);
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;")
                               .arg(QColor::fromRgba(theme::kOutline).name()));
    remindersBody->addWidget(divider);
    evening_ =
        new SettingsTile(QStringLiteral("nightlight"), editorText("settings.repository.evening"),
                         {}, QStringLiteral("chevron_right"), this);
    evening_->setObjectName(QStringLiteral("settings-evening-time"));
    connect(evening_, &QPushButton::clicked, this, [this] { pickTime(false); });
    remindersBody->addWidget(evening_);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("settings-editor-error"));
    error_->setWordWrap(true);
    theme::setTextRole(error_, theme::TextRole::error);
    layout->addWidget(error_);
    // Made without text, because `render` sets it according to the saving state.
    save_ = makeButton(ButtonStyle::text, {}, this);
    save_->setObjectName(QStringLiteral("save-repository-settings"));
    connect(save_, &QPushButton::clicked, this, [this] { model_->save(); });
    layout->addWidget(save_, 0, Qt::AlignRight);

    // The model's first signal came before this form existed, so the form is also rendered once by
    // hand. That has to follow the making of all controls.
    connect(model_, &SettingsEditorModel::changed, this, &SettingsEditor::render);
    render();
}

// Reads the time before the picker opens and writes only if one was picked; a picker left without
// a choice changes nothing.
QCoro::Task<void> SettingsEditor::pickTime(bool morning) {
    QPointer<SettingsEditor> self(this);
    const QTime initial = morning ? model_->morning() : model_->evening();
    // The qualified name is needed: a plain `pickTime` would find this member function instead of
    // the dialog function.
    const std::optional<QTime> picked = co_await vellumby::pickTime(this, initial);
    if (!self || !picked) co_return;
    if (morning) {
        model_->setMorning(*picked);
    } else {
        model_->setEvening(*picked);
    }
}

void SettingsEditor::render() {
    const bool saving = model_->isSaving();
    const int index = offsets_->findData(model_->offset());
    // An offset that is not in the list gives -1, and the box then keeps its present row.
    if (index >= 0 && index != offsets_->currentIndex()) offsets_->setCurrentIndex(index);
    morning_->setSubtitle(SettingsEditorModel::formatTime(model_->morning()));
    evening_->setSubtitle(SettingsEditorModel::formatTime(model_->evening()));
    error_->setVisible(model_->error().has_value());
    error_->setText(model_->error().value_or(QString()));
    save_->setText(saving ? editorText("settings.repository.saving")
                          : i18n::tr(QStringLiteral("common.save")));
    QWidget* const controls[] = {offsets_, systemOffset_, morning_, evening_, save_};
    // Filled once, at the first render, as later renders would add each control again. The entries
    // must outlast a single render so that the one that disabled a control is the one that enables
    // it again.
    if (keyboards_.empty()) {
        for (QWidget* control : controls) keyboards_.emplace_back(control);
    }
    // The control the user saved from keeps the keyboard: the editor holds it during the save,
    // so the page neither scrolls to the next control nor leaves Space there.
    for (KeyboardReturn& keyboard : keyboards_) keyboard.setEnabled(!saving, this);
}

}  // namespace vellumby
