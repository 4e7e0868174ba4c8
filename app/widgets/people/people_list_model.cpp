/*
 * Supplies people as rows of a flat list and draws each row as a tile. setRows derives the
 * initials, colours, date and subtitle once and stores them in a list parallel to the rows, and
 * data() hands them out by role. The delegate takes a tile's content from those roles alone, so
 * painting repeats none of that work. A changed selection or a new day also arrives through
 * setRows, which resets the whole model.
 */
#include "widgets/people/people_list_model.h"

#include <QPainter>

#include "ui/app/theme.h"
#include "ui/people/people_display_rules.h"
#include "widgets/material_icon.h"
#include "widgets/people/person_avatar.h"

namespace vellumby {

PeopleListModel::PeopleListModel(QObject* parent) : QAbstractListModel(parent) {}

void PeopleListModel::setRows(QList<PeopleListRow> rows, std::optional<QString> selectedId,
                              QDate today) {
    // Views drop their own current index and selection on a reset. The highlighted tile survives
    // it, because it comes from selectedId_ through SelectedRole.
    beginResetModel();
    rows_ = std::move(rows);
    selectedId_ = std::move(selectedId);
    // Entry i of texts_ belongs to row i of rows_, and data() reads both by the same number, so
    // the two lists must be refilled together within the reset.
    texts_.clear();
    texts_.reserve(rows_.size());
    for (const PeopleListRow& row : std::as_const(rows_)) {
        const Person& person = row.person;
        Texts texts;
        texts.initials = people_display::initials(person.displayName());
        texts.colour = people_display::personColor(person.id());
        if (row.latestEvent) {
            // A relative date is fixed at the `today` passed in and does not move on by itself at
            // midnight.
            texts.date = people_display::relativeDate(row.latestEvent->occurredOn(), today);
        }
        texts.circleColour = people_display::personColor(personCircleName(person.circle()));
        // The first source that applies wins: the important note, then the latest event's title,
        // then the circle's label. A person with both a note and an event shows the note.
        if (!person.importantNow().isEmpty()) {
            texts.subtitle = person.importantNow();
        } else if (row.latestEvent) {
            texts.subtitle = row.latestEvent->title();
        } else {
            texts.subtitle = people_display::circleLabel(person.circle());
        }
        texts_ << texts;
    }
    endResetModel();
}

int PeopleListModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so any valid parent gets a count of 0.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant PeopleListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const PeopleListRow& row = rows_.at(index.row());
    const Texts& texts = texts_.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return row.person.displayName();
        case PersonIdRole:
            return row.person.id();
        case InitialsRole:
            return texts.initials;
        case ColourRole:
            return texts.colour;
        case DateRole:
            return texts.date;
        case CircleColourRole:
            return texts.circleColour;
        case SubtitleRole:
            return texts.subtitle;
        case SelectedRole:
            // Without a selected id the result is false for each row, even one whose id is empty.
            return selectedId_ && *selectedId_ == row.person.id();
        default:
            return {};
    }
}

void PersonListTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    // The view draws the other tiles with the same painter, so the pens, brushes and fonts set
    // below must not leak out.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect rect = option.rect;
    QColor primary = QColor::fromRgba(theme::kPrimary);
    // The highlight follows the model's role, not the view's own selection state. It is tested
    // before hovering, so a selected tile keeps its tint under the mouse.
    if (index.data(PeopleListModel::SelectedRole).toBool()) {
        QColor selected = primary;
        selected.setAlphaF(0.08f);
        painter->fillRect(rect, selected);
    } else if (option.state & QStyle::State_MouseOver) {
        QColor hover = QColor::fromRgba(theme::kText);
        hover.setAlphaF(0.04f);
        painter->fillRect(rect, hover);
    }

    const int padding = 16;
    const int avatar = 40;
    // The centre of an even height rounds up the tile, hence the + 1: at a height of 72 the centre
    // is 35 and the avatar starts at 16, leaving 16 pixels above and below.
    const QRect avatarRect(rect.left() + padding, rect.center().y() - avatar / 2 + 1, avatar,
                           avatar);
    PersonAvatar::paint(*painter, avatarRect, index.data(PeopleListModel::InitialsRole).toString(),
                        index.data(PeopleListModel::ColourRole).value<QColor>());

    const int chevronSize = 20;
    const QRect chevron(rect.right() - padding - chevronSize, rect.center().y() - chevronSize / 2,
                        chevronSize, chevronSize);
    painter->setFont(material_icons::font(chevronSize));
    painter->setPen(QColor::fromRgba(theme::kSecondaryText));
    // The icon font draws this name as a single arrow glyph through a ligature; in a text font the
    // word itself would appear.
    painter->drawText(chevron, Qt::AlignCenter, QStringLiteral("chevron_right"));

    // The text column lies between avatar and arrow. In a tile 300 wide starting at 0, the avatar
    // ends at 55 and the arrow starts at 263, so the column runs from 69 to 255.
    const int left = avatarRect.right() + 14;
    const int right = chevron.left() - 8;
    QFont nameFont = option.font;
    nameFont.setBold(true);
    nameFont.setPixelSize(15);
    QFont smallFont = option.font;
    smallFont.setPixelSize(13);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics smallMetrics(smallFont);

    const QString date = index.data(PeopleListModel::DateRole).toString();
    // The extra 8 pixels keep the name off the date, which is aligned to the right edge. A date 50
    // wide takes 58 from the name, and an absent date takes nothing.
    const int dateWidth = date.isEmpty() ? 0 : smallMetrics.horizontalAdvance(date) + 8;
    // Centres both lines and the 4 pixels between them as one group: line heights of 18 and 16 in
    // a tile of 72 start at 17.
    const int top =
        rect.top() + (rect.height() - nameMetrics.height() - smallMetrics.height() - 4) / 2;
    const QRect nameRect(left, top, right - left - dateWidth, nameMetrics.height());
    painter->setFont(nameFont);
    painter->setPen(QColor::fromRgba(theme::kText));
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                             nameRect.width()));
    if (!date.isEmpty()) {
        painter->setFont(smallFont);
        painter->setPen(QColor::fromRgba(theme::kSecondaryText));
        painter->drawText(QRect(right - dateWidth, top, dateWidth, nameMetrics.height()),
                          Qt::AlignRight | Qt::AlignVCenter, date);
    }

    const int secondTop = top + nameMetrics.height() + 4;
    const int dot = 8;
    painter->setPen(Qt::NoPen);
    painter->setBrush(index.data(PeopleListModel::CircleColourRole).value<QColor>());
    painter->drawEllipse(QRect(left, secondTop + (smallMetrics.height() - dot) / 2, dot, dot));
    // The date stands on the first line only, so the subtitle may run on to the column's right
    // edge.
    const QRect subtitleRect(left + dot + 8, secondTop, right - left - dot - 8,
                             smallMetrics.height());
    painter->setFont(smallFont);
    painter->setPen(QColor::fromRgba(theme::kSecondaryText));
    // Line breaks and runs of spaces become single spaces, as a note of several lines has just one
    // line here.
    const QString subtitle = index.data(PeopleListModel::SubtitleRole).toString().simplified();
    painter->drawText(subtitleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      smallMetrics.elidedText(subtitle, Qt::ElideRight, subtitleRect.width()));

    painter->setPen(QColor::fromRgba(theme::kOutline));
    // The divider starts at the text column, not under the avatar, and uses the tile's last pixel
    // row so that it stays inside the tile.
    painter->drawLine(QPoint(left, rect.bottom()), QPoint(rect.right() - padding, rect.bottom()));
    painter->restore();
}

QSize PersonListTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // No width of its own: the list gives each tile its whole width, as it is now (a width
    // taken from the list would be kept after its scroll bar took some of it).
    return {0, kTileHeight};
}

}  // namespace vellumby
