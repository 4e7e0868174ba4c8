#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "application/use_cases/linked_delete_use_cases.h"
#include "domain/repositories/people_repository.h"
#include "domain/repositories/tasks_repository.h"
#include "ui/people/people_page.h"
#include "ui/people/people_page_view_model.h"
#include "widgets/navigator.h"

namespace vellumby {

// What the people screen needs of the open scope.
struct PeopleHostInputs {
    std::shared_ptr<PeopleRepository> people;
    std::shared_ptr<TasksRepository> tasks;
    std::shared_ptr<LinkedDeleteUseCases> deletes;
    // New ids of people, events and reminders; empty: random (version 4) UUIDs.
    RepositoryPeoplePageViewModel::UuidSource newUuid;
};

// The people tab's host, and the body of the page a person hit opens: it owns the people view
// model (made when the host is first shown, made again when the repositories or the linked
// deletes change, released with the host) and shows `PeoplePage` over it (inside a navigator of its
// own, for the narrow detail page), with the person and the event to show first.
class PeopleRepositoryView : public QWidget {
    Q_OBJECT
public:
    PeopleRepositoryView(std::optional<QString> personId, std::optional<QString> eventId,
                         PeopleHostInputs inputs, QWidget* parent = nullptr);
    ~PeopleRepositoryView() override;

    // New inputs from the shell: other repositories or linked deletes start the screen over
    // with a fresh view model; a new id source alone keeps it.
    void setInputs(PeopleHostInputs inputs);

    RepositoryPeoplePageViewModel* viewModel() const { return viewModel_; }
    PeoplePage* page() const { return page_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void release();

    std::optional<QString> personId_;
    std::optional<QString> eventId_;
    PeopleHostInputs inputs_;
    QPointer<RepositoryPeoplePageViewModel> viewModel_;
    QPointer<Navigator> navigator_;
    QPointer<PeoplePage> page_;
};

}  // namespace vellumby
