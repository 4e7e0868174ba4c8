#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include "domain/entities/shared_page_records.h"

namespace vellumby::shared_page_texts {

// How long ago `updatedAt` was, from `now` (both compared in UTC, whole units cut towards
// zero): "now" under a minute (a time after now included), then minutes, hours and days up to
// a week, else the date ("MMMd") in `localeName`.
QString updatedTime(const QDateTime& updatedAt, const QDateTime& now, const QString& localeName);

// The line under a page's title: who is editing it now, else when it was updated (by the
// user for an owned page, else by its owner).
QString subtitle(const SharedPageRecord& page, const QDateTime& now, const QString& localeName);

// The pages whose lower-cased title contains the trimmed, lower-cased `search`, in order;
// all pages for an empty search.
QList<SharedPageRecord> filtered(const QList<SharedPageRecord>& pages, const QString& search);

}  // namespace vellumby::shared_page_texts
