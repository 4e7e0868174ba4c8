#include "ui/app/translation_service.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QResource>
#include <QSaveFile>
#include <QStandardPaths>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "data/attachments/attachment_file_io.h"
#include "utils/errors.h"
#include "utils/format_error.h"
#include "utils/json_text.h"

namespace vellumby {

namespace {

Q_LOGGING_CATEGORY(lcTranslations, "vellumby.translations")

// A translation file is ours, but it is still read with a bound.
constexpr qint64 kMaxTranslationFileBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxLocaleFileBytes = 64;

bool isPluralCategory(const std::string& name) {
    return name == "zero" || name == "one" || name == "two" || name == "few" || name == "many" ||
           name == "other";
}

// The text with each "{name}" of an argument replaced by its value, in one pass over the text
// alone: a value is never read again, so braces in what the user or another member typed (a
// title, a name) stay as they are, whatever order the arguments come in.
QString fillArguments(const QString& text, const Translator::Arguments& namedArgs) {
    if (namedArgs.isEmpty()) return text;
    QString filled;
    filled.reserve(text.size());
    qsizetype copied = 0;
    for (qsizetype open = text.indexOf(QLatin1Char('{')); open >= 0;
         open = text.indexOf(QLatin1Char('{'), open + 1)) {
        const qsizetype close = text.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0) break;
        const auto value = namedArgs.constFind(text.mid(open + 1, close - open - 1));
        if (value == namedArgs.cend()) continue;
        filled += QStringView(text).mid(copied, open - copied);
        filled += *value;
        copied = close + 1;
        open = close;
    }
    filled += QStringView(text).mid(copied);
    return filled;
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

// The folder of the translations compiled into the resources.
const QString& resourceTranslations() {
    static const QString folder = TranslationService::Options{}.translationsFolder;
    return folder;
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

// Reads a translation file's texts straight into the table as the text goes by: a member's
// dotted path is its key; an object of plural forms (only strings, each named by a plural
// category, "other" among them) is one plural entry. Arrays and other values are skipped.
class TranslationService::TableReader : public json_text::Events {
public:
    explicit TableReader(Table& table) : table_(table) {}

    void startObject() override {
        if (skipped_ > 0 || (!objects_.empty() && !objects_.back().member)) {
            ++skipped_;
            return;
        }
        Object object;
        if (!objects_.empty()) {
            Object& parent = objects_.back();
            parent.pluralShaped = false;
            object.key = parent.prefix + *parent.member;
            object.prefix = object.key + QLatin1Char('.');
            parent.member.reset();
        }
        objects_.push_back(std::move(object));
    }
    void endObject() override {
        if (skipped_ > 0) {
            --skipped_;
            return;
        }
        Object object = std::move(objects_.back());
        objects_.pop_back();
        if (!objects_.empty() && object.pluralShaped && object.hasOther) {
            PluralForms forms;
            for (const auto& [name, text] : std::as_const(object.texts)) forms.insert(name, text);
            table_.insert(object.key, forms);
            return;
        }
        for (const auto& [name, text] : std::as_const(object.texts))
            table_.insert(object.prefix + name, text);
    }
    void startArray() override {
        if (skipped_ == 0) other();
        ++skipped_;
    }
    void endArray() override { --skipped_; }
    void name(std::string& name) override {
        if (skipped_ > 0) return;
        Object& object = objects_.back();
        object.member = QString::fromStdString(name);
        if (!isPluralCategory(name)) object.pluralShaped = false;
        if (name == "other") object.hasOther = true;
    }
    void string(std::string& value) override {
        if (skipped_ > 0 || objects_.empty()) return;
        Object& object = objects_.back();
        object.texts.append({*object.member, QString::fromStdString(value)});
        object.member.reset();
    }
    void otherValue() override {
        if (skipped_ == 0) other();
    }

private:
    struct Object {
        QString key;
        QString prefix;
        // The name whose value comes next.
        std::optional<QString> member;
        QList<std::pair<QString, QString>> texts;
        bool pluralShaped = true;
        bool hasOther = false;
    };

    // A value that is neither a text nor an object: it is left out, and its object is no set
    // of plural forms.
    void other() {
        if (objects_.empty()) return;
        objects_.back().pluralShaped = false;
        objects_.back().member.reset();
    }

    Table& table_;
    std::vector<Object> objects_;
    // The depth inside an array (or a root that is not an object), where nothing is read.
    int skipped_ = 0;
};

TranslationService::Table TranslationService::readTable(const QString& folder,
                                                        const QString& locale) {
    QFile file(QDir(folder).filePath(locale + QStringLiteral(".json")));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcTranslations) << "No translations for" << locale << "in" << folder;
        return {};
    }
    // Read as long as the file is: a read of the bound itself reserves a buffer of the bound
    // (and more) for a file of a few dozen kilobytes, every page of it touched at start-up.
    const qint64 size = file.size();
    if (size > kMaxTranslationFileBytes) {
        qCWarning(lcTranslations) << "Translations for" << locale << "are too large:" << size
                                  << "bytes";
        return {};
    }
    return tableOf(file.read(size), locale);
}

TranslationService::Table TranslationService::readResourceTable(const QString& locale) {
    // A resource, not a file: a file is a QObject, and the first thread that makes a QObject
    // before the Qt application exists becomes Qt's main thread. The C locale: the translations
    // have no language variants, and the system's locale is the application's to set up.
    const QResource resource(
        QDir(resourceTranslations()).filePath(locale + QStringLiteral(".json")), QLocale::c());
    if (!resource.isValid()) {
        qCWarning(lcTranslations) << "No translations for" << locale << "in the resources";
        return {};
    }
    if (resource.uncompressedSize() > kMaxTranslationFileBytes) {
        qCWarning(lcTranslations) << "Translations for" << locale
                                  << "are too large:" << resource.uncompressedSize() << "bytes";
        return {};
    }
    return tableOf(resource.uncompressedData(), locale);
}

TranslationService::Table TranslationService::tableOf(const QByteArray& text,
                                                      const QString& locale) {
    Table table;
    TableReader reader(table);
    try {
        json_text::walk(std::string_view(text.constData(), std::size_t(text.size())), reader,
                        std::size_t(kMaxTranslationFileBytes));
    } catch (const FormatError& error) {
        qCWarning(lcTranslations) << "Unreadable translations for" << locale << ":"
                                  << error.message();
        table.clear();
    }
    return table;
}

// The tables of the locales read ahead, while they are read or until a service takes them.
struct TranslationService::ReadAhead {
    std::mutex lock;
    bool started = false;
    std::future<QHash<QString, Table>> reading;
    QHash<QString, Table> tables;

    // The table of `locale`, waiting for the reading when it still runs; nothing when it was
    // not read ahead (or a service took it already).
    std::optional<Table> take(const QString& locale) {
        const std::lock_guard<std::mutex> guard(lock);
        if (reading.valid()) tables = reading.get();
        const auto found = tables.find(locale);
        if (found == tables.end()) return std::nullopt;
        Table table = std::move(*found);
        tables.erase(found);
        return table;
    }
};

TranslationService::ReadAhead& TranslationService::readAhead() {
    static ReadAhead state;
    return state;
}

void startReadingTranslations() {
    TranslationService::ReadAhead& state = TranslationService::readAhead();
    const std::lock_guard<std::mutex> guard(state.lock);
    if (state.started) return;
    state.started = true;
    QStringList locales{TranslationService::kFallbackLocale};
    const QString system = systemLanguage(QString());
    if (!locales.contains(system)) locales.append(system);
    state.reading = std::async(std::launch::async, [locales] {
        QHash<QString, TranslationService::Table> tables;
        for (const QString& locale : locales)
            tables.insert(locale, TranslationService::readResourceTable(locale));
        return tables;
    });
}

const TranslationService::Table& TranslationService::table(const QString& locale) const {
    const auto known = tables_.constFind(locale);
    if (known != tables_.cend()) return *known;
    std::optional<Table> ahead;
    if (options_.translationsFolder == resourceTranslations()) ahead = readAhead().take(locale);
    return tables_[locale] =
               ahead ? std::move(*ahead) : readTable(options_.translationsFolder, locale);
}

void TranslationService::setLocale(const QString& locale) {
    if (!supportedLocales().contains(locale)) {
        throw ArgumentError(QStringLiteral("locale"), QStringLiteral("is not supported"), locale);
    }
    QSaveFile file(options_.localeFile);
    try {
        attachment_io::makePrivateFolders(QFileInfo(options_.localeFile).absolutePath());
    } catch (const SystemError&) {
        // The opening below fails and says so.
    }
    if (!file.open(QIODevice::WriteOnly) || !attachment_io::keepPrivate(file) ||
        file.write(locale.toUtf8()) < 0 || !file.commit()) {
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
