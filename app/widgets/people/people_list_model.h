#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QDate>
#include <QList>
#include <QStyledItemDelegate>
#include <optional>

#include "models/person.h"
#include "models/person_event.h"

namespace vellumby {

// One tile of the people list: a person with the newest of its loaded events.
struct PeopleListRow {
    Person person;
    std::optional<PersonEvent> latestEvent;
};

// The people list's rows with what their tiles show: the initials on the person's colour,
// the name, the latest event's relative date, the circle's dot and the subtitle (what is
// important now, else the latest event's title, else the circle's name).
class PeopleListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        PersonIdRole = Qt::UserRole + 1,
        InitialsRole,
        ColourRole,
        DateRole,
        CircleColourRole,
        SubtitleRole,
        SelectedRole,
    };

    explicit PeopleListModel(QObject* parent = nullptr);

    // Replaces the rows; `selectedId` marks a tile (none in the narrow list), `today` decides
    // the relative dates.
    void setRows(QList<PeopleListRow> rows, std::optional<QString> selectedId, QDate today);
    const QList<PeopleListRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    struct Texts {
        QString initials;
        QColor colour;
        QString date;
        QColor circleColour;
        QString subtitle;
    };

    QList<PeopleListRow> rows_;
    QList<Texts> texts_;
    std::optional<QString> selectedId_;
};

// Paints a people tile: avatar, bold name with the date at its right, a coloured dot and the
// one-line subtitle (cut with an ellipsis), a chevron, a thin line underneath; a selected
// tile has a faint accent background.
class PersonListTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kTileHeight = 72;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace vellumby
