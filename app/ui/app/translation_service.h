#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <variant>

#include "utils/translator.h"

namespace vellumby {

// The app's user-visible texts in English and Russian. Each language is one JSON file
// "<locale>.json" in the translations folder (compiled into the resources as
// ":/assets/translations"); nested objects make dotted keys ("onboarding.next"). A text
// holds named arguments as "{name}". A plural text is an object whose members are ICU plural
// categories ("zero", "one", "two", "few", "many", "other"; "other" required), chosen by the
// language's plural rules for the count, which fills "{count}".
//
// A key that the current language lacks comes from English; a key that neither has comes
// back as the key itself (and is logged), so it shows on screen and fails the key test.
//
// The starting language is the one the user chose last (kept in a small file of its own),
// otherwise Russian when the system's language is Russian, otherwise English.
class TranslationService : public QObject, public Translator {
    Q_OBJECT
public:
    static inline const QString kFallbackLocale = QStringLiteral("en");
    static const QStringList& supportedLocales();

    struct Options {
        // The folder of "<locale>.json" files.
        QString translationsFolder = QStringLiteral(":/assets/translations");
        // The file that remembers the chosen language; empty means the default file
        // ("ui_locale" in the "vellumby" folder of the application-data folder).
        QString localeFile;
        // The system's language as a BCP 47 name; empty means the system's own.
        QString systemLocale;
    };

    explicit TranslationService(Options options, QObject* parent = nullptr);
    TranslationService() : TranslationService(Options{}) {}

    // "en" or "ru".
    const QString& locale() const { return locale_; }
    // Switches the language, remembers it for later starts and announces the change; a
    // locale that is not supported is refused with ArgumentError.
    void setLocale(const QString& locale);

    QString translate(const QString& key, const Arguments& namedArgs = {}) const override;
    // The plural text of `key` for `count` (a plain text is used as it is).
    QString plural(const QString& key, qint64 count, const Arguments& namedArgs = {}) const;
    // Whether `key` has a text in `locale` (without falling back).
    bool contains(const QString& locale, const QString& key) const;
    // Every key of `locale`, sorted.
    QStringList keys(const QString& locale) const;

signals:
    void localeChanged(const QString& locale);

private:
    friend void startReadingTranslations();

    using PluralForms = QHash<QString, QString>;
    using Entry = std::variant<QString, PluralForms>;
    using Table = QHash<QString, Entry>;
    class TableReader;

    // The tables that `startReadingTranslations` reads.
    struct ReadAhead;
    static ReadAhead& readAhead();

    // The texts of `locale` in `folder`, or in the resources' translations on any thread
    // (before the Qt application too); empty when the file is missing or unreadable.
    static Table readTable(const QString& folder, const QString& locale);
    static Table readResourceTable(const QString& locale);
    static Table tableOf(const QByteArray& text, const QString& locale);

    const Entry* find(const QString& key, QString* foundLocale) const;
    // The texts of `locale`, read from its file the first time they are asked for (a start in
    // one language does not read the other), or taken from `startReadingTranslations`; empty
    // when the file is missing or unreadable.
    const Table& table(const QString& locale) const;

    Options options_;
    mutable QHash<QString, Table> tables_;
    QString locale_;
};

// The process-wide translation service of the running app.
TranslationService& translations();

// Reads the texts of English and of the system's language from the resources on a thread of
// their own (once per process; later calls do nothing), for the services that show them. The
// reading takes milliseconds that the first screen's texts would otherwise wait for on the UI
// thread: the entry points start it first of all, and it runs while the Qt application starts.
// Needs nothing of Qt's application.
void startReadingTranslations();

// Short forms for screens: the text of `key` in the current language.
namespace i18n {
QString tr(const QString& key, const Translator::Arguments& namedArgs = {});
QString plural(const QString& key, qint64 count, const Translator::Arguments& namedArgs = {});
// The first day of the week in the current language's locale (Sunday for "en", Monday for
// "ru"): where every calendar of the app (month grid, date pickers) starts its weeks.
Qt::DayOfWeek firstDayOfWeek();
}  // namespace i18n

}  // namespace vellumby
