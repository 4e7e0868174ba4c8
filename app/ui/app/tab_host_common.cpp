/*
 * Builds the two pages that stand in for missing content and turns a failure into the text the
 * user reads. Both pages start from one helper, which fills the widget with a scroll area and
 * returns the column inside it; the constructors then put icon, texts and button between two equal
 * stretches, which centre them vertically. Only the whole-tab page keeps its column, to set its
 * side margins on each resize. The error text follows from the exception's type and, for two
 * types, the code it carries.
 */
#include "ui/app/tab_host_common.h"

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "domain/repositories/change_too_large.h"
#include "domain/repositories/entry_deleted.h"
#include "domain/repositories/linked_delete_repository.h"
#include "domain/shared_pages/shared_pages_exception.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"
#include "utils/utf8_text.h"
#include "widgets/buttons.h"
#include "widgets/material_icon.h"

namespace vellumby {

namespace {

constexpr int kFeatureStateMaxWidth = 440;
constexpr int kFeatureStateMargin = 24;
constexpr int kFeatureIconSize = 56;
constexpr int kEmptyIconSize = 44;

QLabel* centredLabel(const QString& text, theme::TextRole role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    theme::setTextRole(label, role);
    return label;
}

// The column of `state`'s icon and texts, in a scroll area that fills the state: in a window too
// low for them (a short window at a large font) they scroll rather than being squeezed with their
// lines cut. The column takes the area's width, never more.
QVBoxLayout* scrollingStateColumn(QWidget* state) {
    auto* area = new QScrollArea(state);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFocusPolicy(Qt::NoFocus);
    auto* body = new QWidget();
    // Ignoring the width hint lets the area make the body narrower than its contents ask for.
    // Otherwise a long word could hold it wider than the area, and with the horizontal bar off the
    // rest would be out of reach.
    body->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    area->setWidget(body);
    auto* outer = new QVBoxLayout(state);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(area);
    // The callers create their icon and labels as children of the state; adding them to this
    // layout moves them under the body, so they scroll with it.
    return new QVBoxLayout(body);
}

}  // namespace

FeatureState::FeatureState(const QString& icon, const QString& title, const QString& message,
                           const std::optional<QString>& actionLabel, std::function<void()> action,
                           QWidget* parent)
    : QWidget(parent) {
    // The texts take the whole column's width, so that they wrap to it: the column is narrowed
    // by the side margins (see resizeEvent), never by a maximum width, which the layout would
    // not follow when it measures the wrapped height.
    auto* layout = scrollingStateColumn(this);
    // Set before the first resize event can come, because resizeEvent uses it without a null test.
    column_ = layout;
    layout->setContentsMargins(kFeatureStateMargin, kFeatureStateMargin, kFeatureStateMargin,
                               kFeatureStateMargin);
    layout->setSpacing(12);
    layout->addStretch(1);
    layout->addWidget(new MaterialIcon(icon, kFeatureIconSize, this), 0, Qt::AlignHCenter);
    layout->addWidget(centredLabel(title, theme::TextRole::headline, this));
    layout->addWidget(centredLabel(message, theme::TextRole::body, this));
    // A label without an action gives no button here, unlike in EmptyState. Both are tested before
    // the action is moved into the connection.
    if (actionLabel && action) {
        QPushButton* button = makeWrappingButton(ButtonStyle::tonal, *actionLabel, this);
        button->setObjectName(QStringLiteral("feature-state-action"));
        connect(button, &QPushButton::clicked, this, std::move(action));
        layout->addSpacing(4);
        layout->addWidget(button);
    }
    layout->addStretch(1);
}

void FeatureState::resizeEvent(QResizeEvent* event) {
    // A page 1000 wide gets (1000 - 440) / 2 = 280 on each side, which leaves 440 for the texts.
    // At 480 the half is 20, so the minimum of 24 applies and 432 remain.
    const int side = qMax(kFeatureStateMargin, (event->size().width() - kFeatureStateMaxWidth) / 2);
    column_->setContentsMargins(side, kFeatureStateMargin, side, kFeatureStateMargin);
    QWidget::resizeEvent(event);
}

EmptyState::EmptyState(const QString& icon, const QString& message,
                       const std::optional<QString>& actionLabel, std::function<void()> action,
                       QWidget* parent)
    : QWidget(parent) {
    auto* layout = scrollingStateColumn(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addStretch(1);
    auto* image = new MaterialIcon(icon, kEmptyIconSize, this);
    image->setColour(QColor::fromRgba(theme::kOutline));
    layout->addWidget(image, 0, Qt::AlignHCenter);
    layout->addWidget(centredLabel(message, theme::TextRole::secondary, this));
    if (actionLabel) {
        QPushButton* button = makeWrappingButton(ButtonStyle::tonal, *actionLabel, this);
        button->setObjectName(QStringLiteral("empty-state-action"));
        // The button shows even without an action. An empty function is not connected, since
        // calling it on a click would throw.
        if (action) connect(button, &QPushButton::clicked, this, std::move(action));
        layout->addSpacing(4);
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
}

QString userErrorMessage(const std::exception& error) {
    if (dynamic_cast<const EntryDeleted*>(&error)) return entryDeletedMessage();
    if (dynamic_cast<const ChangeTooLarge*>(&error))
        return i18n::tr(QStringLiteral("user_errors.change_too_large"));
    if (const auto* rejected = dynamic_cast<const LinkedDeleteRejected*>(&error)) {
        // For a refused linked delete, a validation error means the references stood in the way,
        // so it takes that message; other codes pass unchanged.
        const QString code = rejected->code() == QLatin1String("validation_error")
                                 ? QStringLiteral("reference_conflict")
                                 : rejected->code();
        const auto& details = rejected->details();
        QString field;
        if (details.is_object() && details.contains("field")) {
            const auto& value = details.at("field");
            // Reading a non-string value as a string would throw, so such a value is passed on as
            // its JSON text: the number 7 becomes "7".
            field = value.is_string() ? textFromUtf8(value.get<std::string>())
                                      : QString::fromStdString(value.dump());
        }
        return userFacingErrorForCode(code, {.field = field, .retryable = false}).message();
    }
    if (const auto* shared = dynamic_cast<const SharedPagesException*>(&error)) {
        return userFacingErrorForCode(shared->code(), {.httpStatus = shared->httpStatus(),
                                                       .retryable = shared->retryable()})
            .message();
    }
    return userFacingErrorForCode(std::nullopt, {.retryable = true}).message();
}

}  // namespace vellumby
