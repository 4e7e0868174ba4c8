/*
 * Runs a builder when its position is first asked for, keeps the resulting widget in a slot and
 * switches a stacked layout to it.
 */
#include "ui/app/lazy_indexed_stack.h"

#include <QStackedLayout>

#include "utils/errors.h"

namespace vellumby {

// `built_` is sized from the member rather than from the moved-from parameter, which works because
// `builders_` is declared first.
LazyIndexedStack::LazyIndexedStack(std::vector<Builder> builders, int index, QWidget* parent)
    : QWidget(parent),
      builders_(std::move(builders)),
      built_(builders_.size(), nullptr),
      layout_(new QStackedLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    setIndex(index);
}

void LazyIndexedStack::setIndex(int index) {
    if (index < 0 || index >= count()) {
        throw ArgumentError(QStringLiteral("index"), QStringLiteral("must name a sub-view"),
                            QString::number(index));
    }
    // A reference, so the new widget lands in its slot and later calls skip the builder.
    QWidget*& widget = built_.at(size_t(index));
    if (!widget) {
        widget = builders_.at(size_t(index))(this);
        layout_->addWidget(widget);
    }
    index_ = index;
    layout_->setCurrentWidget(widget);
}

QWidget* LazyIndexedStack::widgetAt(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return built_.at(size_t(index));
}

}  // namespace vellumby
