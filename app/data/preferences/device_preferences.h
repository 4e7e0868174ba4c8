#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <optional>

#include "utils/type_error.h"

namespace vellumby {

// The three kinds of value that the app keeps in the device preferences.
enum class PreferenceType { text, boolean, integer };

QString preferenceTypeName(PreferenceType type);

// A stored preference read as another type than the one it holds: "Preference <key> is
// stored as <stored kind>, not as <requested type>".
class PreferenceTypeError : public TypeError {
public:
    PreferenceTypeError(QString key, PreferenceType requested, const QString& storedKind);
    const QString& key() const { return key_; }
    PreferenceType requested() const { return requested_; }

private:
    QString key_;
    PreferenceType requested_;
};

// Typed access to this installation's preferences (state that belongs to the device and
// never to a scope's database).
class DevicePreferences {
public:
    virtual ~DevicePreferences() = default;

    // The value stored under `key` (a QString, a bool or a qint64 by `type`), or none when the
    // key is absent. A stored value of another type fails with PreferenceTypeError.
    virtual QCoro::Task<std::optional<QVariant>> read(PreferenceType type, QString key) = 0;
    // Stores a text (QString), a boolean (bool) or an integer (any integral QVariant that
    // fits 64 signed bits); any other value fails with ArgumentError("value",
    // "unsupported preference") before anything is stored. Completes once persisted, or fails
    // with StateError("Unable to persist device preference <key>").
    virtual QCoro::Task<void> write(QString key, QVariant value) = 0;
    // Forgets `key`.
    virtual QCoro::Task<void> remove(QString key) = 0;

    QCoro::Task<std::optional<QString>> readText(QString key);
    QCoro::Task<std::optional<bool>> readBool(QString key);
    QCoro::Task<std::optional<qint64>> readInteger(QString key);
};

}  // namespace vellumby
