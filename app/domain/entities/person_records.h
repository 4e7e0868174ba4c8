#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "domain/entities/repository_enums.h"

namespace vellumby {

// An important date of a person. The birthday has the empty label (stored under the
// reserved label "tessmark:birthday").
struct PersonImportantDateRecord {
    QString id{};
    QString label{};
    int day = 1;    // 1 to 31
    int month = 1;  // 1 to 12
    std::optional<int> year{};
    // The server version of the date's row as read (0 on a record not read from the store).
    qint64 serverVersion = 0;
};

// A person with the live aliases, facts and important dates in position order. Texts that
// are NULL in the database are the empty text here.
struct PersonRecord {
    QString id{};
    QString displayName{};
    QStringList aliases{};
    QString howWeMet{};
    QString importantNow{};
    RepositoryPersonCircle circle = RepositoryPersonCircle::acquaintances;
    QStringList facts{};
    QList<PersonImportantDateRecord> importantDates{};
    QDateTime createdAt{};
    QDateTime updatedAt{};
    // The server version of the person's row as read (0 on a record not read from the store).
    qint64 serverVersion = 0;
};

// One entry of a person's event timeline.
struct PersonEventRecord {
    QString id{};
    QString personId{};
    QDate occurredOn{};
    QString title{};
    QString details{};
    qint64 position = 0;
    // The server version of the event's row as read (0 on a record not read from the store).
    qint64 serverVersion = 0;
};

// Events by their person's id.
using PersonEventsById = QHash<QString, QList<PersonEventRecord>>;

}  // namespace vellumby
