#pragma once

#include <QWidget>
#include <functional>
#include <vector>

class QStackedLayout;

namespace vellumby {

// Shows one of several sub-views. A sub-view is built the first time its position is shown
// and then kept, with its scroll positions, inputs and subscriptions, while others are
// shown; nothing is built for positions never shown. Hidden sub-views are hidden
// widgets, so their timers and animations that run only while visible (such as `Spinner`)
// stand still. The host updates a built sub-view through its own functions when its inputs
// change, instead of building it again. A builder gets the stack as the parent to build its
// sub-view in: a view built in place is not moved into the stack afterwards (under the app's
// style sheet a move polishes the whole view again).
class LazyIndexedStack : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(QWidget* parent)>;

    // Shows `index` at once (building it).
    LazyIndexedStack(std::vector<Builder> builders, int index, QWidget* parent = nullptr);

    int count() const { return int(builders_.size()); }
    int index() const { return index_; }
    // Shows `index`, building its sub-view on first show; an index outside the builders is
    // refused with ArgumentError.
    void setIndex(int index);
    // The sub-view at `index`, or none while it has not been shown.
    QWidget* widgetAt(int index) const;

private:
    std::vector<Builder> builders_;
    std::vector<QWidget*> built_;
    QStackedLayout* layout_;
    int index_ = -1;
};

}  // namespace vellumby
