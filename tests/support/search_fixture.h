#pragma once

#include <QTimeZone>
#include <memory>
#include <vector>

#include "application/use_cases/linked_delete_use_cases.h"
#include "data/attachments/attachment_ui_adapter.h"
#include "data/repositories/drift_journal_repository.h"
#include "data/repositories/drift_linked_delete_repository.h"
#include "data/repositories/drift_pages_repository.h"
#include "data/repositories/drift_plaintext_search_repository.h"
#include "domain/documents/page_content.h"
#include "domain/sync/local_only_sync_coordinator.h"
#include "support/attachment_scope.h"
#include "support/knowledge_writes.h"
#include "support/run_task.h"
#include "support/test_constants.h"
#include "utils/async_event.h"

namespace vellumby::test {

// The real search of a scope database that records every query it is asked and, while held,
// keeps its answers back until `release`.
class RecordingSearchRepository : public PlaintextSearchRepository {
public:
    explicit RecordingSearchRepository(std::shared_ptr<PlaintextSearchRepository> inner)
        : inner_(std::move(inner)) {}

    RepositoryScope scope() const override { return inner_->scope(); }

    QCoro::Task<QList<PlaintextSearchResult>> searchWithFilters(
        PlaintextSearchQuery query) override {
        queries.push_back(query);
        auto inner = inner_;
        AsyncEvent gate = gate_;
        QList<PlaintextSearchResult> answer = co_await inner->searchWithFilters(query);
        co_await gate;
        co_return answer;
    }

    QCoro::Task<QList<SearchTagRecord>> popularTags() override {
        ++tagLoads;
        if (failTags) throw StateError(QStringLiteral("tags unavailable"));
        auto inner = inner_;
        co_return co_await inner->popularTags();
    }

    // Answers wait until `release` from now on.
    void hold() { gate_ = AsyncEvent(); }
    void release() {
        AsyncEvent opened = gate_;
        opened.set();
    }

    std::vector<PlaintextSearchQuery> queries;
    int tagLoads = 0;
    bool failTags = false;

private:
    std::shared_ptr<PlaintextSearchRepository> inner_;
    AsyncEvent gate_ = [] {
        AsyncEvent open;
        open.set();
        return open;
    }();
};

// A local profile's database with journal notes and pages written through their repositories,
// its attachments, and the recording search over it. Today is 5 March 2024 in UTC.
class SearchFixture {
public:
    SearchFixture()
        : store(databases, RepositoryScope::localProfile(kProfileUuid)),
          clock(std::make_shared<FixedClock>(
              QDateTime(QDate(2024, 3, 5), QTime(12, 0), QTimeZone::utc()), QTimeZone::utc())),
          journal(std::make_shared<DriftJournalRepository>(store.store, QTimeZone::utc())),
          pages(std::make_shared<DriftPagesRepository>(store.store)),
          search(std::make_shared<RecordingSearchRepository>(
              std::make_shared<DriftPlaintextSearchRepository>(store.store, clock))) {
        auto coordinator = std::make_shared<LocalOnlySyncCoordinator>();
        auto deletes = std::make_shared<LinkedDeleteUseCases>(
            std::make_shared<DriftLinkedDeleteRepository>(store.store), coordinator);
        attachmentUi = std::make_shared<AttachmentUiAdapter>(
            store.store->scope(), store.attachments, store.gateway, deletes, coordinator);
    }

    // A note on `date`; its day document gets an id of its own.
    JournalNoteRecord note(const QDate& date, const QString& text) {
        return knowledge_writes::note(*journal, ++count_, date, text);
    }

    // A page with `text` as its content; gives its id.
    QString page(const QString& title, const QString& text) {
        return knowledge_writes::page(*pages, ++count_, title, text);
    }

    DatabaseFixture databases;
    AttachmentScope store;
    std::shared_ptr<FixedClock> clock;
    std::shared_ptr<DriftJournalRepository> journal;
    std::shared_ptr<DriftPagesRepository> pages;
    std::shared_ptr<RecordingSearchRepository> search;
    std::shared_ptr<AttachmentUiAdapter> attachmentUi;

private:
    int count_ = 0;
};

}  // namespace vellumby::test
