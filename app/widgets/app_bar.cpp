#include "widgets/app_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/buttons.h"
#include "widgets/elided_line_label.h"
#include "widgets/navigator.h"

namespace vellumby {

AppBar::AppBar(const QString& title, QWidget* parent)
    : QFrame(parent),
      back_(makeIconButton(QStringLiteral("arrow_back"), i18n::tr(QStringLiteral("common.back")),
                           this)),
      title_(new ElidedLineLabel(title, this)),
      trailing_(new QHBoxLayout()) {
    setObjectName(QStringLiteral("app-bar"));
    setFixedHeight(56);
    back_->setObjectName(QStringLiteral("app-bar-back"));
    back_->hide();
    theme::setTextRole(title_, theme::TextRole::title);
    title_->setContentsMargins(8, 0, 0, 0);
    // A long title ends in an ellipsis on a narrow window instead of widening it.
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(8);
    layout->addWidget(back_);
    layout->addWidget(title_, 1);
    trailing_->setSpacing(4);
    layout->addLayout(trailing_);
    connect(&translations(), &TranslationService::localeChanged, this, [this] {
        back_->setToolTip(i18n::tr(QStringLiteral("common.back")));
        back_->setAccessibleName(back_->toolTip());
    });
    connect(back_, &QToolButton::clicked, this, [this] {
        if (Navigator* navigator = Navigator::of(this)) navigator->back();
    });
}

void AppBar::setTitle(const QString& title) {
    title_->setFullText(title);
    showTitleWhereNeeded();
}

void AppBar::showTitleWhereNeeded() {
    // Alone the title stretches over the bar and keeps the actions at its end, empty or not;
    // followed by widgets, an empty one would only hold them away from the bar's start.
    title_->setVisible(!afterTitle_ || !title_->fullText().isEmpty());
}

QString AppBar::title() const { return title_->fullText(); }

void AppBar::addTrailing(QWidget* widget) { trailing_->addWidget(widget); }

void AppBar::addAfterTitle(QWidget* widget) {
    if (!afterTitle_) {
        auto* row = static_cast<QHBoxLayout*>(layout());
        const int title = row->indexOf(title_);
        row->setStretch(title, 0);
        afterTitle_ = new QHBoxLayout();
        afterTitle_->setSpacing(8);
        row->insertLayout(title + 1, afterTitle_);
        row->insertStretch(title + 2, 1);
    }
    afterTitle_->addWidget(widget);
    showTitleWhereNeeded();
}

void AppBar::showEvent(QShowEvent* event) {
    const Navigator* navigator = Navigator::of(this);
    back_->setVisible(navigator && navigator->canPop());
    QFrame::showEvent(event);
}

}  // namespace vellumby
