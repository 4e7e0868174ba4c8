#pragma once

#include <QTimeZone>
#include <memory>

#include "data/attachments/attachment_input.h"
#include "data/repositories/drift_categories_repository.h"
#include "data/repositories/drift_journal_repository.h"
#include "data/repositories/drift_pages_repository.h"
#include "data/repositories/drift_people_repository.h"
#include "data/repositories/drift_plaintext_search_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "domain/documents/page_content.h"
#include "support/attachment_ui_fixture.h"
#include "support/clipboard_image_input.h"
#include "support/knowledge_writes.h"
#include "ui/app/knowledge_base_repository_view.h"
#include "ui/people/people_repository_view.h"
#include "utils/clock.h"

namespace vellumby::test {

// The knowledge tab's inputs over one local profile's real database (journal in UTC, pages,
// tasks, categories, people, the full-text search and the attachments' adapter), with notes and
// pages written through the repositories.
class KnowledgeFixture {
public:
    KnowledgeFixture()
        : ui(false),
          journal(std::make_shared<DriftJournalRepository>(ui.scope->store, QTimeZone::utc())),
          pages(std::make_shared<DriftPagesRepository>(ui.scope->store)),
          tasks(std::make_shared<DriftTasksRepository>(ui.scope->store, QTimeZone::utc())),
          categories(std::make_shared<DriftCategoriesRepository>(ui.scope->store)),
          people(std::make_shared<DriftPeopleRepository>(ui.scope->store)),
          search(std::make_shared<DriftPlaintextSearchRepository>(
              ui.scope->store, std::make_shared<SystemClock>())) {
        input = std::make_shared<AttachmentInput>(clipboardImageChannel());
    }

    KnowledgeHostInputs inputs() const {
        KnowledgeHostInputs inputs{journal,    pages,      tasks, categories,
                                   ui.deletes, ui.adapter, input, {}};
        inputs.search = search;
        return inputs;
    }
    PeopleHostInputs peopleInputs() const { return {people, tasks, ui.deletes, {}}; }

    // A note on `date` at 09:00 UTC; each day has a document id of its own.
    JournalNoteRecord note(const QDate& date, const QString& text) {
        return knowledge_writes::note(*journal, ++count_, date, text);
    }

    // A page with `text` as its content; gives its id (`id` when given).
    QString page(const QString& title, const QString& text, QString id = {}) {
        return knowledge_writes::page(*pages, ++count_, title, text, std::move(id));
    }

    AttachmentUiScope ui;
    std::shared_ptr<DriftJournalRepository> journal;
    std::shared_ptr<DriftPagesRepository> pages;
    std::shared_ptr<DriftTasksRepository> tasks;
    std::shared_ptr<DriftCategoriesRepository> categories;
    std::shared_ptr<DriftPeopleRepository> people;
    std::shared_ptr<DriftPlaintextSearchRepository> search;
    std::shared_ptr<AttachmentInput> input;

private:
    int count_ = 0;
};

}  // namespace vellumby::test
