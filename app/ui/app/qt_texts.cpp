/*
 * Keeps the texts Qt itself supplies in the translation service's language. The first call made
 * with an application running hangs one translator on it and applies the current locale; each
 * later localeChanged reloads that same translator.
 */
#include "ui/app/qt_texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>

#include "ui/app/translation_service.h"

namespace vellumby {

namespace {

Q_LOGGING_CATEGORY(lcQtTexts, "vellumby.translations.qt")

const QString kQtTextsTranslatorName = QStringLiteral("vellumby-qt-texts");
// Qt's translations are files of the system, still read with a bound.
constexpr qint64 kMaxQtTranslationBytes = 8 * 1024 * 1024;

// The translation of Qt's base module for `locale`, in the folder of Qt's translations.
QString qtTextsFile(const QString& locale) {
    return QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        .filePath(QStringLiteral("qtbase_%1.qm").arg(locale));
}

void showQtTextsIn(QTranslator& translator, const QString& locale) {
    // Removed before any return, so a fallback or failed load shows Qt's built-in English, not the
    // previous language.
    QCoreApplication::removeTranslator(&translator);
    if (locale == TranslationService::kFallbackLocale) return;
    const QString file = qtTextsFile(locale);
    const QFileInfo info(file);
    // The size is checked before load, so a file over the bound is never read.
    if (!info.isFile() || info.size() > kMaxQtTranslationBytes || !translator.load(file)) {
        qCWarning(lcQtTexts) << "Qt's own texts stay in English: no translation in" << file;
        return;
    }
    QCoreApplication::installTranslator(&translator);
}

}  // namespace

void followLanguageInQtTexts() {
    QCoreApplication* application = QCoreApplication::instance();
    // The object name marks an earlier call; a repeat returns here without a second translator or
    // connection.
    if (!application ||
        application->findChild<QTranslator*>(kQtTextsTranslatorName, Qt::FindDirectChildrenOnly))
        return;
    auto* translator = new QTranslator(application);
    translator->setObjectName(kQtTextsTranslatorName);
    // With the translator as context, the connection ends when the application deletes it.
    QObject::connect(&translations(), &TranslationService::localeChanged, translator,
                     [translator](const QString& locale) { showQtTextsIn(*translator, locale); });
    showQtTextsIn(*translator, translations().locale());
}

}  // namespace vellumby
