/*
 * Keeps a JSON object in memory in step with a file. Lookups answer from cache_ and do no disk
 * work, while setValue and remove go through change, which re-reads the file, applies the edit and
 * writes the whole object back. Locks are taken in the order fileMutex_, lock file, cacheMutex_;
 * keeping that order avoids deadlock, and taking cacheMutex_ last lets readers go on during file
 * access. An empty optional from readFile means that the content is unknown, which is different
 * from an empty object.
 */
#include "data/preferences/preference_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>
#include <map>

#include "data/attachments/attachment_file_io.h"
#include "utils/errors.h"
#include "utils/format_error.h"
#include "utils/json_text.h"

Q_LOGGING_CATEGORY(lcPreferenceStore, "vellumby.preferences")

namespace vellumby {

namespace {

constexpr int kLockWaitMs = 10000;
// Far above what the app stores (a few short texts and the chat histories of its scopes).
constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;

// One mutex per preference file for the whole process, so that two store objects over the
// same file take turns.
std::shared_ptr<std::mutex> mutexForFile(const QString& canonicalPath) {
    static std::mutex registryMutex;
    // Weak pointers let a mutex live only as long as some store holds it; the sweep below drops
    // paths whose stores are gone. Lookup and insertion share one guard, so two threads opening
    // the same path cannot create two mutexes.
    static std::map<QString, std::weak_ptr<std::mutex>> registry;
    std::lock_guard guard(registryMutex);
    for (auto it = registry.begin(); it != registry.end();) {
        if (it->second.expired()) {
            it = registry.erase(it);
        } else {
            ++it;
        }
    }
    auto& slot = registry[canonicalPath];
    auto mutex = slot.lock();
    if (!mutex) {
        mutex = std::make_shared<std::mutex>();
        slot = mutex;
    }
    return mutex;
}

// Gives relative and dotted spellings of a path one registry key: /a/b/../p.json becomes
// /a/p.json.
QString absolutePath(const QString& filePath) {
    return QDir::cleanPath(QFileInfo(filePath).absoluteFilePath());
}

}  // namespace

std::shared_ptr<PreferenceStore> PreferenceStore::open(const QString& filePath, Options options) {
    std::shared_ptr<PreferenceStore> store(
        new PreferenceStore(absolutePath(filePath), std::move(options)));
    try {
        attachment_io::makePrivateFolders(QFileInfo(store->filePath_).absolutePath());
    } catch (const SystemError& error) {
        // Read as a missing file; a change then reports that it cannot be written.
        qCWarning(lcPreferenceStore) << error.message();
    }
    // Another store over the same path may already be changing the file. cacheMutex_ is not needed
    // here, since no other thread has this store yet.
    std::lock_guard fileGuard(*store->fileMutex_);
    store->cache_ = store->readFile(true).value_or(nlohmann::ordered_json::object());
    return store;
}

QString PreferenceStore::defaultFilePath() {
    const QString root = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return QDir(root).absoluteFilePath(QStringLiteral("vellumby/preferences.json"));
}

// fileMutex_ is built from filePath_, which is declared before it and therefore initialised first;
// the parameter has been moved from by then.
PreferenceStore::PreferenceStore(QString filePath, Options options)
    : filePath_(std::move(filePath)),
      options_(std::move(options)),
      fileMutex_(mutexForFile(filePath_)),
      cache_(nlohmann::ordered_json::object()) {}

std::optional<nlohmann::ordered_json> PreferenceStore::value(const QString& key) const {
    std::lock_guard guard(cacheMutex_);
    const auto it = cache_.find(key.toStdString());
    if (it == cache_.end()) return std::nullopt;
    return *it;
}

bool PreferenceStore::contains(const QString& key) const {
    std::lock_guard guard(cacheMutex_);
    return cache_.contains(key.toStdString());
}

bool PreferenceStore::setValue(const QString& key, nlohmann::ordered_json value) {
    const std::string name = key.toStdString();
    return change([&](nlohmann::ordered_json& object) { object[name] = value; });
}

bool PreferenceStore::remove(const QString& key) {
    const std::string name = key.toStdString();
    return change([&](nlohmann::ordered_json& object) { object.erase(name); });
}

void PreferenceStore::reload() {
    std::lock_guard fileGuard(*fileMutex_);
    auto fresh = readFile(false);
    // A failed read keeps the values already in memory.
    if (!fresh) return;
    std::lock_guard guard(cacheMutex_);
    cache_ = std::move(*fresh);
}

bool PreferenceStore::change(const Change& apply) {
    std::lock_guard fileGuard(*fileMutex_);
    QLockFile lock(filePath_ + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs)) {
        qCWarning(lcPreferenceStore) << "Preference file is locked by another process";
        return false;
    }
    // Start from what the file holds now: another object or process may have written since.
    // A file that cannot be read is never replaced: an unparsable one is moved aside first,
    // one that cannot be opened or read fails the change and stays as it is.
    auto onDisk = readFile(true);
    if (!onDisk) return false;
    nlohmann::ordered_json base = std::move(*onDisk);
    nlohmann::ordered_json next = base;
    apply(next);
    const bool persisted = writeFile(next);
    std::lock_guard guard(cacheMutex_);
    // The cache follows the disk, not the request: with {"a":1} on file and b set to 2, it becomes
    // {"a":1,"b":2} after a successful write and {"a":1} after a failed one.
    cache_ = persisted ? std::move(next) : std::move(base);
    return persisted;
}

std::optional<nlohmann::ordered_json> PreferenceStore::readFile(
    bool moveAsideWhenUnreadable) const {
    QFile file(filePath_);
    // A missing file counts as empty, not as failed, so the first change can create it.
    if (!file.exists()) return nlohmann::ordered_json::object();
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcPreferenceStore) << "Preference file cannot be read:" << file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so a read that was cut off shows only here.
    if (file.error() != QFileDevice::NoError) {
        qCWarning(lcPreferenceStore) << "Preference file cannot be read:" << file.errorString();
        return std::nullopt;
    }
    // Windows cannot rename a file that is still open, and the move aside below needs to.
    file.close();
    try {
        auto parsed = json_text::parse(bytes, kMaxFileBytes);
        if (parsed.is_object()) return parsed;
    } catch (const FormatError& error) {
        qCWarning(lcPreferenceStore) << error.message();
    }
    qCWarning(lcPreferenceStore) << "Preference file holds no JSON object";
    if (moveAsideWhenUnreadable) {
        const QString aside = filePath_ + QStringLiteral(".unreadable");
        // QFile::rename refuses to overwrite, so an earlier copy has to go first.
        QFile::remove(aside);
        if (QFile::rename(filePath_, aside)) return nlohmann::ordered_json::object();
    }
    return std::nullopt;
}

bool PreferenceStore::writeFile(const nlohmann::ordered_json& object) const {
    QSaveFile file(filePath_);
    // When no temporary file can be made, open must fail rather than write into the old file in
    // place, where a crash could leave half the content.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcPreferenceStore) << "Preference file cannot be written:" << file.errorString();
        return false;
    }
    if (!attachment_io::keepPrivate(file)) {
        qCWarning(lcPreferenceStore) << "Preference file cannot be kept private";
        file.cancelWriting();
        return false;
    }
    // Invalid UTF-8 becomes the replacement character; the default handler would throw instead.
    const std::string text =
        object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        file.cancelWriting();
        return false;
    }
    if (options_.beforeCommit) options_.beforeCommit();
    if (!file.commit()) {
        qCWarning(lcPreferenceStore) << "Preference file cannot be replaced:" << file.errorString();
        return false;
    }
    return true;
}

}  // namespace vellumby
