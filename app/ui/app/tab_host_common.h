#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

class QLayout;
#include <exception>
#include <functional>
#include <optional>

namespace vellumby {

// What stands in for a whole tab when its feature cannot be shown (no shared pages in a local
// profile, a failed live query): centred and at most 440 pixels wide, a 56-pixel icon, a
// headline title, the message, and a tonal button ("feature-state-action") when both an
// action label and an action are given. In a window too low for it, it scrolls.
class FeatureState : public QWidget {
    Q_OBJECT
public:
    FeatureState(const QString& icon, const QString& title, const QString& message,
                 const std::optional<QString>& actionLabel = std::nullopt,
                 std::function<void()> action = nullptr, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLayout* column_;
};

// The view of an empty list or of nothing selected: centred, a 44-pixel icon in the outline
// colour, the message, and a tonal button ("empty-state-action") when an action label is
// given. In a window too low for it, it scrolls.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const QString& icon, const QString& message,
               const std::optional<QString>& actionLabel = std::nullopt,
               std::function<void()> action = nullptr, QWidget* parent = nullptr);
};

// The text shown to the user for a failure: a refused linked delete and a shared-pages
// failure by their codes, a change too large to synchronize by its own message, anything else
// as the generic retryable failure.
QString userErrorMessage(const std::exception& error);

}  // namespace vellumby
