#pragma once

#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "domain/entities/journal_records.h"
#include "domain/entities/plaintext_search_records.h"
#include "domain/entities/private_page_record.h"
#include "utils/stream.h"

namespace vellumby {

class AttachmentUiAdapter;
class JournalRepository;
class PagesRepository;

// Where the search previews read the live content of their hits: a journal day, a private
// page by id, the first private page whose trimmed title equals a name ignoring case, and the
// attachments of the scope.
struct RepositorySearchContentSource {
    std::function<Stream<std::optional<JournalDayRecord>>(QDate)> watchDay;
    std::function<Stream<std::optional<PrivatePageRecord>>(QString)> watchPage;
    std::function<Stream<std::optional<PrivatePageRecord>>(QString)> watchPageByTitle;
    std::shared_ptr<AttachmentUiAdapter> attachmentUi;

    // The source over a scope's journal and pages.
    static RepositorySearchContentSource fromRepositories(
        std::shared_ptr<JournalRepository> journal, std::shared_ptr<PagesRepository> pages,
        std::shared_ptr<AttachmentUiAdapter> attachmentUi = nullptr);
};

// What the preview of one hit shows now.
struct SearchPreview {
    enum class Kind { fallback, notes, page };
    Kind kind = Kind::fallback;
    // The day's entries (only the hit's own note for a hit with a note id).
    QList<JournalNoteRecord> notes{};
    QString pageId{};
    QString pageTitle{};
    QString pageContent{};  // the page's stored content text
    // Counts the values the live day or page has delivered: the same number, the same content.
    int revision = 0;
};

// The live values behind the previews of a result list: for each hit its journal day (when
// it has a date) or its private page (by id, or by the file name of an assistant hit). Keeps
// one live query per distinct day or page of the hits given last and drops the others.
class SearchResultPreviews : public QObject {
    Q_OBJECT
public:
    explicit SearchResultPreviews(RepositorySearchContentSource source, QObject* parent = nullptr);
    ~SearchResultPreviews() override;

    // Follows the days and pages of `results` and the days in `contextDays` (and no others).
    void setResults(const QList<PlaintextSearchResult>& results,
                    const QList<QDate>& contextDays = {});
    SearchPreview preview(const PlaintextSearchResult& result) const;

    // A followed day: waiting for its first value, failed, or its value (none: no journal
    // document that day).
    struct DayState {
        bool waiting = true;
        bool failed = false;
        std::optional<JournalDayRecord> day{};
    };
    DayState day(const QDate& date) const;
    // Follows `date` anew (after a failure).
    void retryDay(const QDate& date);
    // The number of live queries kept.
    int liveCount() const { return int(live_.size()); }
    // The attachments the previews show.
    const std::shared_ptr<AttachmentUiAdapter>& attachmentUi() const {
        return source_.attachmentUi;
    }

    // The key of a hit's live value ("day:", "page:" or "title:"), or empty for none.
    static QString keyOf(const PlaintextSearchResult& result);
    // The name that an assistant page hit's id names: its last segment without ".md".
    static QString pageName(const QString& entityId);

signals:
    // Live values arrived (once for all that arrived together).
    void changed();

private:
    struct Live;
    void follow(const QString& key, const PlaintextSearchResult& result);
    void followDay(const QString& key, const QDate& date);
    // Emits `changed` once for the values that arrive in one turn of the event loop.
    void notify();

    RepositorySearchContentSource source_;
    QHash<QString, std::shared_ptr<Live>> live_;
    bool notifyPending_ = false;
};

}  // namespace vellumby
