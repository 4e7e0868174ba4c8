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
    const QByteArray text = file.read(size);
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
