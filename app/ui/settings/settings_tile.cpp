/*
 * Lays a row of icons and labels over a flat push button, so that the button's own text and icon
 * stay unset and its size and look come from the child widgets. The constructor builds the row,
 * the setters change the labels in place, and the size hints read the layout. A change of the
 * enabled state runs through changeEvent() to updateColours(), which recolours the leading icon.
 */
#include "ui/settings/settings_tile.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "widgets/material_icon.h"

namespace vellumby {

SettingsTile::SettingsTile(const QString& icon, const QString& title, const QString& subtitle,
                           const QString& trailingIcon, QWidget* parent)
    : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setProperty("variant", QStringLiteral("row"));
    // The tile takes the width it is given and grows in height as its texts wrap to it; a push
    // button would keep the width of its texts on one line and its height for that width.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(16);
    icon_ = new MaterialIcon(icon, 24, this);
    layout->addWidget(icon_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(title, this);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    title_->setWordWrap(true);
    texts->addWidget(title_);
    subtitle_ = new QLabel(subtitle, this);
    subtitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
    subtitle_->setWordWrap(true);
    theme::setTextRole(subtitle_, theme::TextRole::secondary);
    // An empty subtitle is hidden instead of left blank, since a hidden widget takes neither
    // height nor spacing in the layout.
    subtitle_->setVisible(!subtitle.isEmpty());
    texts->addWidget(subtitle_);
    layout->addLayout(texts, 1);
    if (!trailingIcon.isEmpty()) {
        auto* trailing = new MaterialIcon(trailingIcon, 20, this);
        trailing->setColour(QColor::fromRgba(theme::kSecondaryText));
        layout->addWidget(trailing);
    }
    updateColours();
}

void SettingsTile::setTitle(const QString& title) { title_->setText(title); }

void SettingsTile::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
}

QString SettingsTile::title() const { return title_->text(); }
QString SettingsTile::subtitle() const { return subtitle_->text(); }

// QPushButton would measure its own text and icon, which are unset here, so both hints ask the
// layout.
QSize SettingsTile::sizeHint() const { return layout()->sizeHint(); }
QSize SettingsTile::minimumSizeHint() const { return layout()->minimumSize(); }

// Qt sends EnabledChange also when a parent is disabled, so the icon follows that too.
void SettingsTile::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) updateColours();
    QPushButton::changeEvent(event);
}

void SettingsTile::updateColours() {
    const QColor colour =
        isEnabled() ? QColor::fromRgba(theme::kPrimary) : QColor::fromRgba(theme::kSecondaryText);
    icon_->setColour(colour);
}

}  // namespace vellumby
