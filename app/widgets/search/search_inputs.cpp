/*
 * Three checkable inputs whose chosen state belongs to the code that uses them. The mode selector
 * passes the value of a clicked item to its callback and takes the new choice back through
 * `setItems`. The filter button and the tag chip undo the toggle Qt makes on a click, so their
 * look changes only through `setSelected`. Each sets a style sheet once, in its constructor, and
 * the checked and focus states select among its rules.
 */
#include "widgets/search/search_inputs.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "ui/app/theme.h"
#include "widgets/material_icon.h"

namespace vellumby {

namespace {

// Writes a colour in style sheet form. The colour's own alpha is ignored in favour of `alpha`,
// which runs from 0 to 255: 128 is about half opaque, 26 about a tenth.
QString rgba(QRgb colour, int alpha = 255) {
    QColor c = QColor::fromRgba(colour);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(alpha);
}

}  // namespace

// --- mode selector ---

SearchModeSelector::SearchModeSelector(std::function<void(int)> onChanged, QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged)) {
    // A plain QWidget subclass paints its style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    // The 4 px margin plus the items' 14 px corner radius gives the 18 px radius of the
    // background, so the inner and outer curves run parallel.
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    // Style sheets write the `::` of a namespaced class as `--`, hence the second selector. The
    // focus ring takes its 2 px out of the padding (6 = 2 + 4, 12 = 2 + 10), so an item keeps its
    // size when the focus moves.
    setStyleSheet(QStringLiteral("SearchModeSelector, vellumby--SearchModeSelector {"
                                 " background: %1; border-radius: 18px; }"
                                 "QToolButton { border-radius: 14px; padding: 6px 12px;"
                                 " color: %2; font-weight: 600; }"
                                 "QToolButton:checked { background: %3; color: %4; }"
                                 // The keyboard's place: an accent ring, in the text's colour
                                 // around the chosen (accent-filled) item.
                                 "QToolButton:focus { border: 2px solid %3; padding: 4px 10px; }"
                                 "QToolButton:checked:focus { border: 2px solid %2; }")
                      .arg(rgba(theme::kField), rgba(theme::kText), rgba(theme::kPrimary),
                           rgba(theme::kOnPrimary)));
}

// Relies on `items_` and `buttons_` running in parallel, index for index, which `setItems` keeps.
// Null when no item has this value.
QToolButton* SearchModeSelector::button(int value) const {
    for (qsizetype index = 0; index < items_.size(); ++index) {
        if (items_[index].value == value) return buttons_[index];
    }
    return nullptr;
}

// `selected` is matched against the items' values, not their positions; a value that no item has
// leaves every button unchecked. The object name must be set before the first call, since the
// buttons take their names from it.
void SearchModeSelector::setItems(const QList<Item>& items, int selected, bool compact) {
    auto same = [&] {
        if (items.size() != items_.size()) return false;
        for (qsizetype index = 0; index < items.size(); ++index) {
            if (items[index].value != items_[index].value ||
                items[index].label != items_[index].label ||
                items[index].icon != items_[index].icon)
                return false;
        }
        return true;
    };
    // Equal items keep their buttons, and with them the keyboard focus; a new choice or compact
    // state alone goes straight to the loop below.
    if (!same()) {
        qDeleteAll(buttons_);
        buttons_.clear();
        items_ = items;
        for (const Item& item : items_) {
            auto* button = new QToolButton(this);
            button->setObjectName(objectName() + QLatin1Char('-') + QString::number(item.value));
            button->setCheckable(true);
            button->setAutoRaise(true);
            button->setCursor(Qt::PointingHandCursor);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            button->setIconSize(QSize(20, 20));
            // Copied for the click handler: `item` refers into `items_`, which a later call
            // replaces.
            const int value = item.value;
            connect(button, &QToolButton::clicked, this, [this, value] {
                if (onChanged_) onChanged_(value);
            });
            layout()->addWidget(button);
            buttons_ << button;
        }
    }
    // From here on everything is applied on each call, rebuilt or not. The icon is drawn in a
    // colour that depends on the choice, so it has to be made again when the choice moves.
    compact_ = compact;
    for (qsizetype index = 0; index < items_.size(); ++index) {
        QToolButton* button = buttons_[index];
        const Item& item = items_[index];
        const bool chosen = item.value == selected;
        button->setIcon(material_icons::icon(
            item.icon, QColor::fromRgba(chosen ? theme::kOnPrimary : theme::kText)));
        button->setText(item.label);
        button->setToolTip(item.label);
        button->setAccessibleName(item.label);
        button->setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        // Also overrides the checked state Qt gave a button when it was clicked, so that the look
        // follows `selected`.
        button->setChecked(chosen);
    }
}

// --- filter button ---

SearchFilterButton::SearchFilterButton(const QString& icon, QWidget* parent) : QPushButton(parent) {
    // Checkable only so that the `:checked` rules and `isSelected` work; the click handler below
    // takes back Qt's own toggle.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setIcon(material_icons::icon(icon, QColor::fromRgba(theme::kText)));
    setIconSize(QSize(18, 18));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Each state adds up to the same box: 1 px border and 8 px 12 px padding, or 2 px and 7 px 11
    // px, make 9 and 13 px. Change border and padding together, or the button jumps when it is
    // chosen or focused. The `:focus` rule comes last so that its border wins over the `:checked`
    // one.
    setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px 12px;"
                                 " border-radius: 12px; border: 1px solid %1; color: %2;"
                                 " font-weight: 500; }"
                                 "QPushButton:checked { border: 2px solid %3; background: %4;"
                                 " color: %3; padding: 7px 11px; }"
                                 // The keyboard's place, chosen or not: a ring in the text's
                                 // colour (the accent border marks the chosen one).
                                 "QPushButton:focus { border: 2px solid %2; padding: 7px 11px; }")
                      .arg(rgba(theme::kOutline), rgba(theme::kText), rgba(theme::kPrimary),
                           rgba(theme::kPrimary, 36)));
    // A tap is the caller's: the checked state only follows what it sets.
    connect(this, &QPushButton::clicked, this, [this] { setChecked(!isChecked()); });
}

// `setChecked` emits `toggled` but not `clicked`, so the handler that reverts a click does not
// undo this.
void SearchFilterButton::setSelected(bool selected) { setChecked(selected); }

// --- tag chip ---

SearchTagChip::SearchTagChip(const QString& label, bool selected, QWidget* parent)
    : QPushButton(label, parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    // A tap leaves the keyboard focus where it is (the tag field decides what the list shows).
    setFocusPolicy(Qt::TabFocus);
    // Border and padding again add up alike, 1 + 5 and 1 + 14 against 2 + 4 and 2 + 13. The last
    // rule gives only the border, as a chosen chip with the focus also matches `:focus` and has
    // its padding from there.
    setStyleSheet(QStringLiteral("QPushButton { border-radius: 12px; padding: 5px 14px;"
                                 " min-height: 0; background: %1; border: 1px solid %2;"
                                 " color: %3; font-weight: 600; }"
                                 "QPushButton:checked { background: %3; color: %4;"
                                 " border: 1px solid %3; }"
                                 // The keyboard's place: a full accent ring, or one in the
                                 // text's colour around the accent fill of the chosen chip.
                                 "QPushButton:focus { border: 2px solid %3; padding: 4px 13px; }"
                                 "QPushButton:checked:focus { border: 2px solid %5; }")
                      .arg(rgba(theme::kPrimary, 26), rgba(theme::kPrimary, 128),
                           rgba(theme::kPrimary), rgba(theme::kOnPrimary), rgba(theme::kText)));
    // Qt has toggled the chip before `clicked` comes, so toggling once more restores it. Connected
    // in the constructor, this runs ahead of slots connected later, and a `setSelected` made in
    // one of those stands.
    connect(this, &QPushButton::clicked, this, [this] { setChecked(!isChecked()); });
    setChecked(selected);
}

void SearchTagChip::setSelected(bool selected) { setChecked(selected); }

}  // namespace vellumby
