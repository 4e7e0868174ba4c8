#pragma once

#include <QDate>
#include <QStringList>
#include <memory>

#include "support/coordinated_device.h"

namespace vellumby::test {

// Two installations, A and B, of one account on a fake account server, both synchronized,
// that make real sync conflicts on A: both rename a person, B deletes the person A renames,
// or both start the same journal day. Each step synchronizes as a user's devices would.
class ConflictingDevices : public TwoCoordinatedDevices {
public:
    ConflictingDevices();
    ~ConflictingDevices();
    ConflictingDevices(const ConflictingDevices&) = delete;
    ConflictingDevices& operator=(const ConflictingDevices&) = delete;

    // The person exists on both devices, then B renames it to `serverName` and A to
    // `localName`: A's rename is refused with an edit-edit conflict.
    void renameOnBoth(const QString& personId, const QString& localName, const QString& serverName);
    // The person exists on both devices, then B deletes it and A renames it: A's rename is
    // refused with an edit-delete conflict whose server side is the delete.
    void renameDeletedPerson(const QString& personId, const QString& localName);
    // B starts the day with `serverNotes`, then A with `localNotes`: A's day is refused as a
    // journal-day collision, and A pulls B's day.
    void startDayOnBoth(QDate day, const QStringList& serverNotes, const QStringList& localNotes);
    // A, then B: queued decisions reach the server and its answer comes back to both.
    void synchronize();

    // The person's name and server version on a device ("Ann v3"), or "(none)".
    QString person(CoordinatedDevice& device, const QString& personId);
    // The person's name and server version on the server, or "(none)".
    QString serverPerson(const QString& personId);
    // The live notes of the day on a device: "text@position", in position order.
    static QStringList day(CoordinatedDevice& device, QDate day);
    static qint64 outbox(CoordinatedDevice& device);

private:
    void savePerson(CoordinatedDevice& device, const QString& personId, const QString& name);
    void ensurePerson(const QString& personId);
    void append(CoordinatedDevice& device, QDate day, const QString& text);
};

}  // namespace vellumby::test
