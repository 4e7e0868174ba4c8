/*
 * Turns a shared page's record into the texts of a list and narrows that list by a search. The
 * caller passes in the current time, so one value of `now` decides both whether a lease is active
 * and how old the update is.
 */
#include "ui/shared_pages/shared_page_texts.h"

#include "ui/app/translation_service.h"
#include "utils/date_formatter.h"

namespace vellumby::shared_page_texts {

QString updatedTime(const QDateTime& updatedAt, const QDateTime& now, const QString& localeName) {
    const qint64 seconds = updatedAt.toUTC().secsTo(now.toUTC());
    if (seconds < 60) return i18n::tr(QStringLiteral("shared.time.now"));
    // Each step divides the already cut value of the one before: 14399 seconds give 239 minutes
    // and then 3 hours, although only one second is missing to 4.
    const qint64 minutes = seconds / 60;
    if (minutes < 60) return i18n::plural(QStringLiteral("shared.time.minutes_ago"), minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24) return i18n::plural(QStringLiteral("shared.time.hours_ago"), hours);
    const qint64 days = hours / 24;
    if (days < 7) return i18n::plural(QStringLiteral("shared.time.days_ago"), days);
    return DateFormatter::formatSkeleton(updatedAt.toLocalTime().date(), QStringLiteral("MMMd"),
                                         localeName);
}

QString subtitle(const SharedPageRecord& page, const QDateTime& now, const QString& localeName) {
    // An active lease hides the update time. A lease without a holder's id is shown with the
    // "someone" text as its name.
    if (page.hasActiveLease(now)) {
        const QString name =
            page.leaseHolderId ? *page.leaseHolderId : i18n::tr(QStringLiteral("shared.someone"));
        return i18n::tr(QStringLiteral("shared.editing_now"), {{QStringLiteral("name"), name}});
    }
    const QString time = updatedTime(page.updatedAt, now, localeName);
    if (page.isOwner())
        return i18n::tr(QStringLiteral("shared.updated_by_you"), {{QStringLiteral("time"), time}});
    return i18n::tr(QStringLiteral("shared.owner_and_time"),
                    {{QStringLiteral("name"), page.ownerId}, {QStringLiteral("time"), time}});
}

QList<SharedPageRecord> filtered(const QList<SharedPageRecord>& pages, const QString& search) {
    const QString filter = search.trimmed().toLower();
    // Also covers a search of spaces only. Otherwise a match may lie inside a word: " Tax " finds
    // "Syntax".
    if (filter.isEmpty()) return pages;
    QList<SharedPageRecord> shown;
    for (const SharedPageRecord& page : pages)
        if (page.title.toLower().contains(filter)) shown.append(page);
    return shown;
}

}  // namespace vellumby::shared_page_texts
