#include "application/scope/legacy_local_profile_importer.h"

#include <QDir>

namespace vellumby {

qint64 LegacyLocalImportResult::count(const QString& key) const {
    for (const auto& [name, value] : counts)
        if (name == key) return value;
    return 0;
}

LegacyLocalImportException::LegacyLocalImportException(QString code)
    : Error(QStringLiteral("LegacyLocalImportException(") + code + QStringLiteral(")")),
      code_(std::move(code)) {}

LegacyLocalProfileImporter::LegacyLocalProfileImporter(
    std::shared_ptr<DevicePreferences> preferences, LegacyImportOptions options)
    : preferences_(std::move(preferences)), options_(options) {}

QString LegacyLocalProfileImporter::sourceDirectory(const QString& documentsDirectory) {
    return QDir(documentsDirectory).filePath(QStringLiteral("vellumby_files/local_user"));
}

QString LegacyLocalProfileImporter::importedPreferenceKey(const RepositoryScope& scope) {
    return QStringLiteral("sync_v5.legacy_local_import.") + scope.uuid();
}

QCoro::Task<LegacyLocalImportResult> LegacyLocalProfileImporter::importIfNeeded(
    std::shared_ptr<DriftAppBindings> bindings, QString sourceDirectory) {
    co_return LegacyLocalImportResult{};
}

}  // namespace vellumby
