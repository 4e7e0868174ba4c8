/*
 * Builds the people screen lazily: constructing the widget makes only an empty layout, and
 * showEvent() calls build() when there is no view model yet. setInputs() stores new dependencies
 * and, if a screen exists, tears it down through release(), then rebuilds it at once when visible
 * or else at the next show. viewModel_ also serves as the "built" flag, which works because a
 * QPointer turns null once its object is deleted.
 */
#include "ui/people/people_repository_view.h"

#include <QVBoxLayout>

#include "ui/people/people_page.h"
#include "widgets/navigator.h"

namespace vellumby {

PeopleRepositoryView::PeopleRepositoryView(std::optional<QString> personId,
                                           std::optional<QString> eventId, PeopleHostInputs inputs,
                                           QWidget* parent)
    : QWidget(parent),
      personId_(std::move(personId)),
      eventId_(std::move(eventId)),
      inputs_(std::move(inputs)) {
    setObjectName(QStringLiteral("people-repository-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

PeopleRepositoryView::~PeopleRepositoryView() { release(); }

void PeopleRepositoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!viewModel_) build();
}

void PeopleRepositoryView::setInputs(PeopleHostInputs inputs) {
    // The id source is not compared: a new one alone is stored and reaches the next view model
    // that build() makes.
    const bool changed = inputs.people != inputs_.people || inputs.tasks != inputs_.tasks ||
                         inputs.deletes != inputs_.deletes;
    inputs_ = std::move(inputs);
    if (!changed || !viewModel_) return;
    release();
    if (isVisible()) build();
}

void PeopleRepositoryView::build() {
    viewModel_ = new RepositoryPeoplePageViewModel(inputs_.deletes, inputs_.people, inputs_.tasks,
                                                   inputs_.newUuid, {}, this);
    // The narrow layout opens a person's detail as a page of its own.
    navigator_ = new Navigator(this);
    navigator_->setObjectName(QStringLiteral("people-navigator"));
    page_ = new PeoplePage(viewModel_, personId_, eventId_);
    navigator_->setRoot(page_);
    layout()->addWidget(navigator_);
}

void PeopleRepositoryView::release() {
    // The pages go first: they listen to the view model.
    delete navigator_.data();
    // Deleting a null pointer does nothing, so release() may run before the first build and again
    // from the destructor.
    delete viewModel_.data();
}

}  // namespace vellumby
