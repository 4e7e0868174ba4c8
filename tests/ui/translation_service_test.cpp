/*
 * Checks translation lookup at two levels. The fixture tests write small English and Russian files
 * into a temporary folder and ask services built over it for texts, plural forms and the
 * remembered language. The later tests build services over the app's own files and compare those
 * with each other, with the keys found in the sources and with the keys that code puts together at
 * run time. They lean on one rule shown by the fixture tests: a text missing everywhere comes back
 * as its key.
 */
#include "ui/app/translation_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "support/permission_checks.h"
#include "support/test_data_dir.h"
#include "utils/date_formatter.h"
#include "utils/errors.h"
#include "utils/recurrence_parser.h"

using namespace vellumby;

namespace {

// Replaces a file that is already there, which lets a test overwrite what SetUp() wrote. The
// folder must exist, since opening a file makes none. A failed ASSERT_TRUE leaves only this
// helper, and the calling test runs on with the failure recorded.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A service over small translation files of the test's own.
class TranslationServiceTest : public ::testing::Test {
protected:
    // The Russian file lacks "moved" and "only_english", so that the fallback to English has
    // something to show. It has four plural forms where English has two.
    void SetUp() override {
        writeFile(dir_.filePath(QStringLiteral("en.json")), R"({
            "files": {"count": {"one": "{count} file in {folder}", "other": "{count} files in {folder}"}},
            "greeting": "Hello, {name}!",
            "moved": "{name} moved to {place}",
            "only_english": "Only in English"
        })");
        writeFile(dir_.filePath(QStringLiteral("ru.json")), R"({
            "files": {"count": {"one": "{count} файл в {folder}", "few": "{count} файла в {folder}",
                                "many": "{count} файлов в {folder}", "other": "{count} файла в {folder}"}},
            "greeting": "Привет, {name}!"
        })");
    }

    // Each call builds a new service over the same folder and locale file, so a second call within
    // a test stands for another start of the app.
    std::unique_ptr<TranslationService> service(const QString& systemLocale = "en_GB") {
        return std::make_unique<TranslationService>(TranslationService::Options{
            .translationsFolder = dir_.path(),
            .localeFile = dir_.filePath(QStringLiteral("state/ui_locale")),
            .systemLocale = systemLocale});
    }

    // GoogleTest makes a new fixture for each test, so a language remembered in one test can't
    // reach the next.
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(TranslationServiceTest, RussianPluralFormsFollowIcuRules) {
    auto translations = service();
    translations->setLocale(QStringLiteral("ru"));
    const Translator::Arguments folder = {{QStringLiteral("folder"), QStringLiteral("Работа")}};
    // The last digits decide: 1 and 21 take "one", 2 and 22 take "few", 5 takes "many". Numbers
    // ending in 11 are the exception, so 11 and 111 take "many" although their last digit is 1.
    const std::vector<std::pair<qint64, QString>> cases = {
        {1, "1 файл в Работа"},       {2, "2 файла в Работа"},   {5, "5 файлов в Работа"},
        {21, "21 файл в Работа"},     {22, "22 файла в Работа"}, {11, "11 файлов в Работа"},
        {111, "111 файлов в Работа"},
    };
    for (const auto& [count, expected] : cases) {
        // Only the folder is passed as an argument; plural() fills {count} from the number itself.
        EXPECT_EQ(translations->plural(QStringLiteral("files.count"), count, folder), expected)
            << count;
    }
    translations->setLocale(QStringLiteral("en"));
    EXPECT_EQ(translations->plural(QStringLiteral("files.count"), 1, folder),
              QStringLiteral("1 file in Работа"));
    // English has "one" for 1 alone, so 21 takes "other" here, while the Russian rule gives it
    // "one".
    EXPECT_EQ(translations->plural(QStringLiteral("files.count"), 21, folder),
              QStringLiteral("21 files in Работа"));
}

TEST_F(TranslationServiceTest, NamedArgumentsFallbackAndMissingKeys) {
    auto translations = service();
    translations->setLocale(QStringLiteral("ru"));
    EXPECT_EQ(translations->translate(QStringLiteral("greeting"),
                                      {{QStringLiteral("name"), QStringLiteral("Аня")}}),
              QStringLiteral("Привет, Аня!"));
    // A key Russian lacks comes from English; one that neither has shows the key.
    EXPECT_EQ(translations->translate(QStringLiteral("only_english")),
              QStringLiteral("Only in English"));
    EXPECT_EQ(translations->translate(QStringLiteral("nowhere.at_all")),
              QStringLiteral("nowhere.at_all"));
    // contains() looks in the named language only, without the fallback that translate() just used
    // for the same key.
    EXPECT_FALSE(translations->contains(QStringLiteral("ru"), QStringLiteral("only_english")));
    // The forms of a plural count as one key: "files.count" is listed, not "files.count.one".
    EXPECT_EQ(translations->keys(QStringLiteral("en")),
              QStringList({"files.count", "greeting", "moved", "only_english"}));
}

// An argument goes into the text as it is: braces in a name, a title or a folder that the user
// or another member typed are never taken for another argument's place, in whichever order the
// arguments come.
TEST_F(TranslationServiceTest, ArgumentsThatLookLikePlacesStayAsTheyAre) {
    auto translations = service();
    // Replacing one argument after another would fail here: putting in name first gives "{place}
    // moved to {place}", and then place turns that into "{name} moved to {name}".
    EXPECT_EQ(translations->translate(QStringLiteral("moved"),
                                      {{QStringLiteral("name"), QStringLiteral("{place}")},
                                       {QStringLiteral("place"), QStringLiteral("{name}")}}),
              QStringLiteral("{place} moved to {name}"));
    // The same holds for the number that plural() adds: the {count} inside the folder's name must
    // not become 3.
    EXPECT_EQ(
        translations->plural(QStringLiteral("files.count"), 3,
                             {{QStringLiteral("folder"), QStringLiteral("{count} {folder}")}}),
        QStringLiteral("3 files in {count} {folder}"));
    // A place the text does not name, or left open, stays as written.
    EXPECT_EQ(translations->translate(QStringLiteral("greeting"),
                                      {{QStringLiteral("nobody"), QStringLiteral("x")}}),
              QStringLiteral("Hello, {name}!"));
}

// The padding alone is 4 * 1024 * 1024 = 4194304 bytes, so the rest of the JSON takes the file
// over the bound. The file is replaced before the service is built, so the small Russian file
// can't have been read by it.
TEST_F(TranslationServiceTest, AFileOverTheBoundIsLeftUnreadAndEnglishStandsIn) {
    // Valid JSON, a little over four mebibytes.
    writeFile(dir_.filePath(QStringLiteral("ru.json")),
              R"({"greeting": "Привет, {name}!", "padding": ")" + QByteArray(4 * 1024 * 1024, 'x') +
                  R"("})");
    auto translations = service();
    translations->setLocale(QStringLiteral("ru"));
    EXPECT_EQ(translations->translate(QStringLiteral("greeting"),
                                      {{QStringLiteral("name"), QStringLiteral("Аня")}}),
              QStringLiteral("Hello, Аня!"));
    // Not even the greeting ahead of the padding is kept: the file counts as having no keys.
    EXPECT_TRUE(translations->keys(QStringLiteral("ru")).isEmpty());
}

TEST_F(TranslationServiceTest, TheStartingLanguageIsTheChosenOneElseTheSystemsRussian) {
    // Building a service must not store the system's language. If this line left "ru" behind, the
    // next one would give Russian for a German system.
    EXPECT_EQ(service(QStringLiteral("ru_RU"))->locale(), QStringLiteral("ru"));
    EXPECT_EQ(service(QStringLiteral("de_DE"))->locale(), QStringLiteral("en"));
    EXPECT_EQ(service(QStringLiteral("en_US"))->locale(), QStringLiteral("en"));

    auto chosen = service(QStringLiteral("ru_RU"));
    // The service starts in Russian, so the switch to English is a real change, and the spy has to
    // be attached before it.
    QSignalSpy changes(chosen.get(), &TranslationService::localeChanged);
    chosen->setLocale(QStringLiteral("en"));
    // An ASSERT, because at(0) below needs a recorded signal.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toString(), QStringLiteral("en"));
    // Remembered across starts, whatever the system says.
    EXPECT_EQ(service(QStringLiteral("ru_RU"))->locale(), QStringLiteral("en"));
    // A refused language leaves the current one in place.
    EXPECT_THROW(chosen->setLocale(QStringLiteral("de")), ArgumentError);
    EXPECT_EQ(chosen->locale(), QStringLiteral("en"));

    // A remembered value that is not a supported language is ignored.
    writeFile(dir_.filePath(QStringLiteral("state/ui_locale")), "fr");
    // With "fr" set aside the system decides again, which gives Russian and not the English chosen
    // earlier. The write above needs the state folder, which setLocale() has made by then.
    EXPECT_EQ(service(QStringLiteral("ru_RU"))->locale(), QStringLiteral("ru"));
}

// The remembered language is kept like the app's other data: the owner's alone.
TEST_F(TranslationServiceTest, TheRememberedLanguageIsTheOwnersAlone) {
    test::ScopedUmask usualMask;
    // The service lives only for this statement, so the choice must be on disk by its end.
    service()->setLocale(QStringLiteral("ru"));
    // Octal modes: 0700 lets only the owner list and enter the folder, and 0600 lets only the
    // owner read and write the file.
    EXPECT_EQ(test::permissionBitsOf(dir_.filePath(QStringLiteral("state"))), 0700);
    EXPECT_EQ(test::permissionBitsOf(dir_.filePath(QStringLiteral("state/ui_locale"))), 0600);
    // The default system here is en_GB, so Russian can only come from the file.
    EXPECT_EQ(service()->locale(), QStringLiteral("ru"));
}

// The app's own files.

namespace {

// Every literal in the app's sources that looks like a dotted key of one of the
// translation files' top-level groups; a literal ending in "." is a prefix that code completes.
QSet<QString> keyLiteralsInSources(const QSet<QString>& groups) {
    const QDir app(test::testDataDir() + QStringLiteral("/../app"));
    // The whole literal between the quotes must fit, in lower case and with at least one dot
    // inside: "onboarding.next" matches, "onboarding" does not. The optional last dot lets
    // prefixes through.
    const QRegularExpression literal(
        QStringLiteral(R"re("([a-z][a-z0-9_]*(?:\.[a-z0-9_]+)+\.?)")re"));
    QSet<QString> found;
    QDirIterator files(app.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (const auto& match : literal.globalMatch(text)) {
            const QString key = match.captured(1);
            // Other dotted literals, such as the header name in an include, fit the pattern too;
            // the check of the first part drops those whose group the translations don't have.
            if (groups.contains(key.section(QLatin1Char('.'), 0, 0))) found.insert(key);
        }
    }
    return found;
}

}  // namespace

TEST(AppTranslationsTest, EveryKeyUsedInCodeHasEnglishAndRussianTexts) {
    const TranslationService translations;
    const QStringList english = translations.keys(QStringLiteral("en"));
    const QStringList russian = translations.keys(QStringLiteral("ru"));
    // Two empty lists would compare equal, and with no groups the scan would find nothing to
    // check.
    ASSERT_FALSE(english.isEmpty());
    EXPECT_EQ(english, russian) << "the two files must have the same keys";

    QSet<QString> groups;
    for (const QString& key : english) groups.insert(key.section(QLatin1Char('.'), 0, 0));
    const QSet<QString> used = keyLiteralsInSources(groups);
    // The scan finds the keys of this very screen code.
    ASSERT_TRUE(used.contains(QStringLiteral("onboarding.next")));
    // Shows that prefixes with a closing dot survive the scan as well.
    ASSERT_TRUE(used.contains(QStringLiteral("home.tasks_board_page.recurrence.")));
    for (const QString& key : used) {
        for (const QString& locale : TranslationService::supportedLocales()) {
            // A prefix is no key in itself, so it is enough that some key begins with it.
            if (key.endsWith(QLatin1Char('.'))) {
                const QStringList keys = translations.keys(locale);
                EXPECT_TRUE(std::any_of(keys.begin(), keys.end(),
                                        [&](const QString& each) { return each.startsWith(key); }))
                    << "no key under " << key.toStdString() << " in " << locale.toStdString();
            } else {
                // Asks for the language itself; translate() would hide a gap in Russian behind the
                // English text.
                EXPECT_TRUE(translations.contains(locale, key))
                    << key.toStdString() << " is missing in " << locale.toStdString();
            }
        }
    }
}

TEST(AppTranslationsTest, BothLanguagesUseTheSameNamedArguments) {
    const TranslationService translations;
    const QRegularExpression placeholder(QStringLiteral(R"(\{([a-z_]+)\})"));
    // Sets, so word order and repeats may differ between languages: "{name} moved to {place}"
    // gives name and place in either order.
    const auto names = [&](const QString& text) {
        QSet<QString> result;
        for (const auto& match : placeholder.globalMatch(text)) result.insert(match.captured(1));
        return result;
    };
    TranslationService english;
    english.setLocale(QStringLiteral("en"));
    TranslationService russian;
    russian.setLocale(QStringLiteral("ru"));
    for (const QString& key : translations.keys(QStringLiteral("en"))) {
        // Without arguments the places stay in the text as written, which is what makes them
        // comparable. A missing Russian text would fall back to English and pass here; the
        // comparison of the key lists covers that case.
        EXPECT_EQ(names(english.translate(key)), names(russian.translate(key)))
            << key.toStdString();
    }
}

TEST(AppTranslationsTest, KeysThatCodeComposesHaveTexts) {
    // The rules of utils/ build keys from parts (weekday and month names, relative days).
    for (const QString& locale : TranslationService::supportedLocales()) {
        TranslationService translations;
        translations.setLocale(locale);
        // Offsets 0 to 365 run from 1 January 2025 to 1 January 2026, passing through every
        // weekday, month and day of the month.
        for (int offset = 0; offset < 366; ++offset) {
            const QDateTime when(QDate(2025, 1, 1).addDays(offset), QTime(9, 30));
            for (const char* rule : {"@daily", "@weekly", "@monthly", "@yearly", "@hourly"}) {
                const QString text = RecurrenceParser::getPatternDescription(
                    QString::fromLatin1(rule), when, translations);
                // A key without a text is returned as it is, so a piece of the key in the
                // description gives the gap away. ASSERT stops at the first one, as the loops make
                // 366 * 5 = 1830 descriptions for each language.
                ASSERT_FALSE(text.contains(QLatin1String("tasks_board_page")))
                    << locale.toStdString() << ": " << text.toStdString();
            }
        }
        // A fixed day is handed to the formatter, so the offsets mean 9, 10 and 11 March whatever
        // the clock says: yesterday, today and tomorrow.
        const QDate today(2025, 3, 10);
        for (int offset : {-1, 0, 1}) {
            const QString text = DateFormatter::formatTaskDateTime(
                QDateTime(today.addDays(offset), QTime(8, 0)), today, translations);
            EXPECT_FALSE(text.contains(QLatin1String("common."))) << text.toStdString();
        }
    }
}

TEST(AppTranslationsTest, TextsReadAheadAreTheTextsOfTheResources) {
    // Has to come before the services are built, or there would be nothing read ahead to take.
    startReadingTranslations();
    // The resources' folder: the service takes what was read ahead.
    const TranslationService readAhead;
    // The same files under another spelling of their folder: read when first asked for.
    const TranslationService readNow(TranslationService::Options{
        .translationsFolder = QStringLiteral(":/assets/translations/")});
    const QStringList keys = readNow.keys(QStringLiteral("en"));
    // Without keys the loop below would compare nothing and still pass.
    ASSERT_FALSE(keys.isEmpty());
    EXPECT_EQ(readAhead.keys(QStringLiteral("en")), keys);
    for (const QString& key : keys) {
        // Every key goes through both calls, plural or not, since the two services must agree on
        // whatever they return.
        EXPECT_EQ(readAhead.plural(key, 3), readNow.plural(key, 3)) << key.toStdString();
        EXPECT_EQ(readAhead.translate(key), readNow.translate(key)) << key.toStdString();
    }
}
