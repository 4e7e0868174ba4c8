#pragma once

#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>

class QToolButton;

namespace vellumby {

// A segmented choice: one equal-width item per entry, the chosen one filled with the accent.
// Compact, it shows icons only (the label stays as tooltip). Items are named
// "<objectName>-<value>".
class SearchModeSelector : public QWidget {
    Q_OBJECT
public:
    struct Item {
        QString icon;
        QString label;
        int value = 0;
    };

    SearchModeSelector(std::function<void(int)> onChanged, QWidget* parent = nullptr);

    // Replaces the items (rebuilt only when they differ) and marks `selected`.
    void setItems(const QList<Item>& items, int selected, bool compact);
    bool isCompact() const { return compact_; }
    QToolButton* button(int value) const;
    // The items' buttons, in the order shown.
    const QList<QToolButton*>& buttons() const { return buttons_; }

private:
    std::function<void(int)> onChanged_;
    QList<Item> items_;
    QList<QToolButton*> buttons_;
    bool compact_ = false;
};

// A full-width outlined button with its icon and label on the left; the selected one has the
// accent border and a faint accent background.
class SearchFilterButton : public QPushButton {
    Q_OBJECT
public:
    SearchFilterButton(const QString& icon, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return isChecked(); }
};

// A rounded pill with a tag's label: filled with the accent when selected, a faint accent
// otherwise.
class SearchTagChip : public QPushButton {
    Q_OBJECT
public:
    SearchTagChip(const QString& label, bool selected, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return isChecked(); }
};

}  // namespace vellumby
