#include "ui/app/translation_service.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>
#include <memory>

#include "utils/errors.h"
#include "utils/format_error.h"
#include "utils/json_text.h"

namespace vellumby {

namespace {

Q_LOGGING_CATEGORY(lcTranslations, "vellumby.translations")

// A translation file is ours, but it is still read with a bound.
constexpr qint64 kMaxTranslationFileBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxLocaleFileBytes = 64;

const QStringList kPluralCategories = {QStringLiteral("zero"), QStringLiteral("one"),
                                       QStringLiteral("two"),  QStringLiteral("few"),
                                       QStringLiteral("many"), QStringLiteral("other")};

bool isPluralObject(const Json& value) {
    if (!value.is_object() || !value.contains("other")) return false;
    for (const auto& [name, form] : value.items()) {
        if (!form.is_string() || !kPluralCategories.contains(QString::fromStdString(name))) {
            return false;
        }
    }
    return true;
}

QString fillArguments(QString text, const Translator::Arguments& namedArgs) {
    for (auto it = namedArgs.cbegin(); it != namedArgs.cend(); ++it) {
        text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
    }
    return text;
}

QString defaultLocaleFile() {
    const QString root = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return QDir(root).absoluteFilePath(QStringLiteral("vellumby/ui_locale"));
}

std::optional<QString> readRememberedLocale(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString locale = QString::fromUtf8(file.read(kMaxLocaleFileBytes)).trimmed();
    if (!TranslationService::supportedLocales().contains(locale)) return std::nullopt;
    return locale;
}

QString systemLanguage(const QString& systemLocale) {
    const QLocale locale = systemLocale.isEmpty() ? QLocale::system() : QLocale(systemLocale);
    return locale.language() == QLocale::Russian ? QStringLiteral("ru")
                                                 : TranslationService::kFallbackLocale;
}

// The ICU plural category ("one", "few", ...) of `count` in `locale`; "other" when ICU
// has no rules for it.
QString pluralCategory(const QString& locale, qint64 count) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale(locale.toUtf8().constData()), status));
    if (U_FAILURE(status) || !rules) return QStringLiteral("other");
    const icu::UnicodeString category = rules->select(double(count));
    return QString(reinterpret_cast<const QChar*>(category.getBuffer()), category.length());
}

}  // namespace

const QStringList& TranslationService::supportedLocales() {
    static const QStringList locales = {QStringLiteral("en"), QStringLiteral("ru")};
    return locales;
}

TranslationService::TranslationService(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    if (options_.localeFile.isEmpty()) options_.localeFile = defaultLocaleFile();
    locale_ =
        readRememberedLocale(options_.localeFile).value_or(systemLanguage(options_.systemLocale));
}

const TranslationService::Table& TranslationService::table(const QString& locale) const {
    const auto known = tables_.constFind(locale);
    if (known != tables_.cend()) return *known;
    Table& table = tables_[locale];
    QFile file(QDir(options_.translationsFolder).filePath(locale + QStringLiteral(".json")));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcTranslations) << "No translations for" << locale << "in"
                                  << options_.translationsFolder;
        return table;
    }
    // Read as long as the file is: a read of the bound itself reserves a buffer of the bound
    // (and more) for a file of a few dozen kilobytes, every page of it touched at start-up.
    const qint64 size = file.size();
    if (size > kMaxTranslationFileBytes) {
        qCWarning(lcTranslations) << "Translations for" << locale << "are too large:" << size
                                  << "bytes";
        return table;
    }
    Json root;
    try {
        root = json_text::parse(file.read(size), std::size_t(kMaxTranslationFileBytes));
    } catch (const FormatError& error) {
        qCWarning(lcTranslations) << "Unreadable translations for" << locale << ":"
                                  << error.message();
        return table;
    }
    // Walks the nested objects; a member's dotted path is its key.
    std::function<void(const Json&, const QString&)> collect = [&](const Json& node,
                                                                   const QString& prefix) {
        for (const auto& [name, value] : node.items()) {
            const QString key = prefix + QString::fromStdString(name);
            if (value.is_string()) {
                table.insert(key, QString::fromStdString(value.get<std::string>()));
            } else if (isPluralObject(value)) {
                PluralForms forms;
                for (const auto& [category, text] : value.items()) {
                    forms.insert(QString::fromStdString(category),
                                 QString::fromStdString(text.get<std::string>()));
                }
                table.insert(key, forms);
            } else if (value.is_object()) {
                collect(value, key + QLatin1Char('.'));
            }
        }
    };
    if (root.is_object()) collect(root, QString());
    return table;
}

void TranslationService::setLocale(const QString& locale) {
    if (!supportedLocales().contains(locale)) {
        throw ArgumentError(QStringLiteral("locale"), QStringLiteral("is not supported"), locale);
    }
    QDir().mkpath(QFileInfo(options_.localeFile).absolutePath());
    QSaveFile file(options_.localeFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(locale.toUtf8()) < 0 || !file.commit()) {
        // The language still changes for this run.
        qCWarning(lcTranslations) << "Could not remember the language in" << options_.localeFile;
    }
    if (locale == locale_) return;
    locale_ = locale;
    emit localeChanged(locale_);
}

const TranslationService::Entry* TranslationService::find(const QString& key,
                                                          QString* foundLocale) const {
    for (const QString& locale : {locale_, kFallbackLocale}) {
        const Table& texts = table(locale);
        const auto entry = texts.constFind(key);
        if (entry != texts.cend()) {
            *foundLocale = locale;
            return &*entry;
        }
    }
    qCWarning(lcTranslations) << "Missing translation key" << key;
    return nullptr;
}

QString TranslationService::translate(const QString& key, const Arguments& namedArgs) const {
    QString locale;
    const Entry* entry = find(key, &locale);
    if (!entry) return key;
    if (const auto* text = std::get_if<QString>(entry)) return fillArguments(*text, namedArgs);
    return fillArguments(std::get<PluralForms>(*entry).value(QStringLiteral("other")), namedArgs);
}

QString TranslationService::plural(const QString& key, qint64 count,
                                   const Arguments& namedArgs) const {
    QString locale;
    const Entry* entry = find(key, &locale);
    if (!entry) return key;
    Arguments arguments = namedArgs;
    arguments.insert(QStringLiteral("count"), QString::number(count));
    if (const auto* text = std::get_if<QString>(entry)) return fillArguments(*text, arguments);
    const PluralForms& forms = std::get<PluralForms>(*entry);
    // An explicit "zero" wins for 0 even where the language's rules call 0 "other" or "many".
    if (count == 0 && forms.contains(QStringLiteral("zero"))) {
        return fillArguments(forms.value(QStringLiteral("zero")), arguments);
    }
    const QString category = pluralCategory(locale, count);
    return fillArguments(forms.value(category, forms.value(QStringLiteral("other"))), arguments);
}

bool TranslationService::contains(const QString& locale, const QString& key) const {
    return supportedLocales().contains(locale) && table(locale).contains(key);
}

QStringList TranslationService::keys(const QString& locale) const {
    if (!supportedLocales().contains(locale)) return {};
    QStringList result = table(locale).keys();
    result.sort();
    return result;
}

TranslationService& translations() {
    static TranslationService service;
    return service;
}

namespace i18n {

QString tr(const QString& key, const Translator::Arguments& namedArgs) {
    return translations().translate(key, namedArgs);
}

QString plural(const QString& key, qint64 count, const Translator::Arguments& namedArgs) {
    return translations().plural(key, count, namedArgs);
}

Qt::DayOfWeek firstDayOfWeek() { return QLocale(translations().locale()).firstDayOfWeek(); }

}  // namespace i18n

}  // namespace vellumby
