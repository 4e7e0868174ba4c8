#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

#include "application/scope/drift_app_bindings.h"
#include "data/preferences/device_preferences.h"
#include "utils/errors.h"

namespace vellumby {

enum class LegacyLocalImportStatus { imported, alreadyImported, noSource };

// The counts, keyed "journals", "pages", "notes", "tasks", "people", "events", "categories",
// "attachments", in that order (empty unless imported).
struct LegacyLocalImportResult {
    LegacyLocalImportStatus status = LegacyLocalImportStatus::noSource;
    QList<std::pair<QString, qint64>> counts;
    // What was left out for a reason the user can mend (a file or folder that cannot be read
    // or listed): relative paths. While there is any, the import is not complete.
    QStringList leftOut;

    qint64 count(const QString& key) const;
};

// The import's own failure ("archive_collision").
class LegacyLocalImportException : public Error {
public:
    explicit LegacyLocalImportException(QString code);
    const QString& code() const { return code_; }

private:
    QString code_;
};

struct LegacyImportOptions {
    // The largest file read from the old folder; larger ones are skipped and reported.
    qint64 maxFileBytes = 64 * 1024 * 1024;
};

// Brings the old file-based data of a local profile ("vellumby_files/local_user" in the
// documents folder: Markdown days and pages, JSON categories and people, assets) into the
// profile's database once: writes the rows through the repositories with ids derived from the
// profile (a repeated run writes the same rows), writes "legacy_import_manifest.json" beside
// the database, moves the folder aside and marks the profile imported in the device
// preferences. Only regular files that really lie inside the folder are read (links are
// resolved; what leads out, and what is not a regular file, is skipped and reported), each
// streamed and bounded. An item whose own content is unusable (bad JSON, a refused row) is
// skipped and listed with its reason in the manifest's "skipped" list. A file that cannot be
// read or a folder that cannot be listed is listed there too, marked "retry": the profile opens
// with the rest, but the folder stays and the profile is not marked, and the next opening
// writes only what was left out (the user's changes to what came in stay as they are).
// Failures of the database, of writing the manifest or of moving the folder, and paused
// writes, stop the import, which then runs again at the next opening.
class LegacyLocalProfileImporter {
public:
    static inline const QString kManifestFile = QStringLiteral("legacy_import_manifest.json");

    explicit LegacyLocalProfileImporter(std::shared_ptr<DevicePreferences> preferences,
                                        LegacyImportOptions options = {});

    // "vellumby_files/local_user" under the documents folder.
    static QString sourceDirectory(const QString& documentsDirectory);
    // The preference that marks a profile imported.
    static QString importedPreferenceKey(const RepositoryScope& scope);

    QCoro::Task<LegacyLocalImportResult> importIfNeeded(std::shared_ptr<DriftAppBindings> bindings,
                                                        QString sourceDirectory);

private:
    std::shared_ptr<DevicePreferences> preferences_;
    LegacyImportOptions options_;
};

}  // namespace vellumby
