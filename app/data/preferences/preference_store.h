#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace vellumby {

// The installation's key-value preferences: one JSON object in one file of the
// application-support folder. Every change rewrites the whole file atomically (a temporary
// file renamed over the old one), so a crash leaves either the old or the new content.
// Changes are serialised within the process and, through a lock file, between processes;
// each change is applied to what the file holds at that moment, so concurrent writers
// (threads, objects or processes over the same file) never lose each other's keys.
//
// One object is opened per run and shared; values read come from memory.
class PreferenceStore {
public:
    struct Options {
        // Called after the new content has been written to the temporary file and before it
        // replaces the old file (tests simulate a crash there).
        std::function<void()> beforeCommit;
    };

    // Opens (or starts) the store over `filePath`; the folder is made when needed. A file that
    // holds no readable JSON object is moved aside (".unreadable" is appended to its name) and
    // the store starts empty. A file that exists but cannot be opened or read is left as it is:
    // the store starts empty and every change fails until the file can be read again.
    static std::shared_ptr<PreferenceStore> open(const QString& filePath, Options options = {});

    // "preferences.json" in the "vellumby" folder of the application-support folder.
    static QString defaultFilePath();

    const QString& filePath() const { return filePath_; }

    std::optional<nlohmann::ordered_json> value(const QString& key) const;
    bool contains(const QString& key) const;

    // Stores `value` under `key`; true once the file holds it, false when it could not be
    // persisted (the store then keeps what the file holds) or the file could not be read.
    bool setValue(const QString& key, nlohmann::ordered_json value);
    // Removes `key`; true once the file no longer holds it.
    bool remove(const QString& key);

    // Re-reads the file (what another object or process has written since).
    void reload();

    PreferenceStore(const PreferenceStore&) = delete;
    PreferenceStore& operator=(const PreferenceStore&) = delete;

private:
    PreferenceStore(QString filePath, Options options);

    using Change = std::function<void(nlohmann::ordered_json&)>;
    bool change(const Change& apply);
    std::optional<nlohmann::ordered_json> readFile(bool moveAsideWhenUnreadable) const;
    bool writeFile(const nlohmann::ordered_json& object) const;

    const QString filePath_;
    const Options options_;
    std::shared_ptr<std::mutex> fileMutex_;  // shared by every store over the same file
    mutable std::mutex cacheMutex_;
    nlohmann::ordered_json cache_;
};

}  // namespace vellumby
