#include "widgets/unsaved_text.h"

#include <QPointer>
#include <QWidget>
#include <vector>

namespace vellumby {

std::shared_ptr<void> RunningSave::start() {
    auto running = std::make_shared<AsyncEvent>();
    running_ = running;
    return std::shared_ptr<void>(nullptr, [running](void*) { running->set(); });
}

QCoro::Task<void> RunningSave::ended() const {
    if (!isRunning()) co_return;
    const AsyncEvent running = *running_;
    co_await running;
}

namespace {

QList<QWidget*> widgetsUnder(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    return widgets;
}

}  // namespace

QCoro::Task<bool> saveAllUnsavedText(QWidget* root) {
    if (!root) co_return true;
    QPointer<QWidget> self(root);
    const QList<QWidget*> widgets = widgetsUnder(root);
    // Every save starts before any is awaited: they run side by side.
    std::vector<QCoro::Task<void>> saves;
    for (QWidget* widget : std::as_const(widgets)) {
        if (auto* holder = dynamic_cast<UnsavedTextHolder*>(widget))
            saves.push_back(holder->saveUnsavedText());
    }
    for (auto& save : saves) co_await std::move(save);
    if (!self) co_return true;
    // The screens as they are now: a holder may have gone meanwhile.
    for (QWidget* widget : widgetsUnder(root)) {
        if (auto* holder = dynamic_cast<UnsavedTextHolder*>(widget);
            holder && holder->holdsUnsavedText())
            co_return false;
    }
    co_return true;
}

}  // namespace vellumby
