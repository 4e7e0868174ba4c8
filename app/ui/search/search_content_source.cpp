#include "ui/search/search_content_source.h"

#include <QSet>

#include "domain/documents/page_content.h"
#include "domain/repositories/journal_repository.h"
#include "domain/repositories/pages_repository.h"

namespace vellumby {

RepositorySearchContentSource RepositorySearchContentSource::fromRepositories(
    std::shared_ptr<JournalRepository> journal, std::shared_ptr<PagesRepository> pages,
    std::shared_ptr<AttachmentUiAdapter> attachmentUi) {
    RepositorySearchContentSource source;
    source.watchDay = [journal](QDate date) { return journal->watchJournal(date); };
    source.watchPage = [pages](QString id) { return pages->watchPage(id); };
    source.watchPageByTitle = [pages](QString title) {
        const QString wanted = title.trimmed();
        return pages->watchPages().map(
            [wanted](const QList<PrivatePageRecord>& all) -> std::optional<PrivatePageRecord> {
                for (const PrivatePageRecord& page : all) {
                    if (page.title.trimmed().compare(wanted, Qt::CaseInsensitive) == 0) return page;
                }
                return std::nullopt;
            });
    };
    source.attachmentUi = std::move(attachmentUi);
    return source;
}

// One live day or page: its latest value, or none yet.
struct SearchResultPreviews::Live {
    std::optional<std::optional<JournalDayRecord>> day;
    std::optional<std::optional<PrivatePageRecord>> page;
    Subscription subscription;
};

SearchResultPreviews::SearchResultPreviews(RepositorySearchContentSource source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {}

SearchResultPreviews::~SearchResultPreviews() = default;

QString SearchResultPreviews::pageName(const QString& entityId) {
    QString name = QString(entityId)
                       .replace(QLatin1Char('\\'), QLatin1Char('/'))
                       .section(QLatin1Char('/'), -1);
    if (name.endsWith(QLatin1String(".md"))) name.chop(3);
    return name;
}

QString SearchResultPreviews::keyOf(const PlaintextSearchResult& result) {
    if (result.journalDate)
        return QStringLiteral("day:") + result.journalDate->toString(Qt::ISODate);
    if (result.documentType != SearchDocumentType::page) return {};
    if (result.documentId) return QStringLiteral("page:") + *result.documentId;
    return QStringLiteral("title:") + pageName(result.entityId);
}

void SearchResultPreviews::setResults(const QList<PlaintextSearchResult>& results) {
    QSet<QString> wanted;
    for (const PlaintextSearchResult& result : results) {
        const QString key = keyOf(result);
        if (key.isEmpty()) continue;
        wanted.insert(key);
        if (!live_.contains(key)) follow(key, result);
    }
    for (auto it = live_.begin(); it != live_.end();) {
        it = wanted.contains(it.key()) ? std::next(it) : live_.erase(it);
    }
}

void SearchResultPreviews::follow(const QString& key, const PlaintextSearchResult& result) {
    auto live = std::make_shared<Live>();
    live_.insert(key, live);
    std::weak_ptr<Live> weak = live;
    auto announce = [this] { emit changed(); };
    if (key.startsWith(QLatin1String("day:"))) {
        if (!source_.watchDay) return;
        live->subscription =
            source_.watchDay(*result.journalDate)
                .listen([weak, announce](const std::optional<JournalDayRecord>& day) {
                    if (auto held = weak.lock()) {
                        held->day = day;
                        announce();
                    }
                });
        return;
    }
    const bool byId = key.startsWith(QLatin1String("page:"));
    const auto& watch = byId ? source_.watchPage : source_.watchPageByTitle;
    if (!watch) return;
    live->subscription =
        watch(byId ? *result.documentId : pageName(result.entityId))
            .listen([weak, announce](const std::optional<PrivatePageRecord>& page) {
                if (auto held = weak.lock()) {
                    held->page = page;
                    announce();
                }
            });
}

SearchPreview SearchResultPreviews::preview(const PlaintextSearchResult& result) const {
    SearchPreview preview;
    const auto live = live_.value(keyOf(result));
    if (!live) return preview;
    if (live->day && *live->day) {
        for (const JournalNoteRecord& note : (*live->day)->notes) {
            if (!result.noteId || note.id == *result.noteId) preview.notes << note;
        }
        if (!preview.notes.isEmpty()) preview.kind = SearchPreview::Kind::notes;
        return preview;
    }
    if (live->page && *live->page) {
        preview.kind = SearchPreview::Kind::page;
        preview.pageTitle = (*live->page)->title;
        preview.pageText = PageContent::plainText((*live->page)->content);
    }
    return preview;
}

}  // namespace vellumby
