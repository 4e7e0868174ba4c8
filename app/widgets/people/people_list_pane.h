#pragma once

#include <QDate>
#include <QList>
#include <QWidget>
#include <optional>

#include "ui/people/people_list_rules.h"

class QAction;
class QLabel;
class QScrollArea;
class QLineEdit;
class QListView;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vellumby {

class PeopleListModel;

// The people list pane: with nobody stored, only the empty state with its add button;
// otherwise the search row (search field with its clear and filter actions, add button),
// the soon strip with the next two important dates, the heading with the number of people
// shown, and the list of people (a list view with painted tiles) or the no-results block.
// It shows what it is given and reports gestures; the screen owns the state.
//
// Element keys: "people-empty" with "people-empty-action", "people-search" with its actions
// "people-search-clear" and "people-filter" (whose button, "people-filter-button", Tab reaches
// after the field), "people-add", "people-soon" with one
// "people-soon-row" per date, "people-heading", "people-count", "people-list",
// "people-no-results" with "people-reset-filters".
class PeopleListPane : public QWidget {
    Q_OBJECT
public:
    struct State {
        // Everybody loaded (the empty state shows when there is nobody).
        int peopleCount = 0;
        // The people that pass the search and the circle filter, in their order.
        QList<Person> filtered;
        people_list::EventsByPerson events;
        QList<people_list::UpcomingDate> upcoming;
        // Whether a search or a circle filter narrows the list.
        bool narrowed = false;
        bool circleFilterSet = false;
        // The person marked in the list (only in the wide layout).
        std::optional<QString> selectedId;
        QDate today;
    };

    explicit PeopleListPane(QWidget* parent = nullptr);

    void render(const State& state);

    QLineEdit* searchField() const { return search_; }
    QListView* listView() const { return list_; }
    PeopleListModel* model() const { return model_; }
    // Empties the search field (which reports the empty query).
    void clearSearch();

signals:
    void queryChanged(const QString& query);
    void filterRequested();
    void addRequested();
    void personActivated(const QString& personId);
    void resetFiltersRequested();
    // Pull-to-refresh's stand-in on the desktop: F5 over the list.
    void refreshRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void retranslate();
    QWidget* makeSoonRow(const people_list::UpcomingDate& entry);

    State state_;
    // The upcoming dates the rows under "Coming up" show, in the language they show them in.
    QList<people_list::UpcomingDate> soonShown_;
    QString soonLocale_;
    QWidget* empty_;
    // What holds the empty state: it scrolls in a window too low for its texts.
    QScrollArea* emptyArea_;
    QLabel* emptyTitle_;
    QLabel* emptySubtitle_;
    QPushButton* emptyAction_;
    QWidget* content_;
    QLineEdit* search_;
    QAction* clear_;
    QAction* filter_;
    QToolButton* add_;
    QWidget* soon_;
    QLabel* soonTitle_;
    QVBoxLayout* soonRows_;
    QLabel* heading_;
    QLabel* count_;
    QListView* list_;
    PeopleListModel* model_;
    QWidget* noResults_;
    QLabel* noResultsText_;
    QPushButton* reset_;
};

}  // namespace vellumby
