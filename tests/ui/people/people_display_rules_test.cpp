/*
 * Pins down the pure display rules of the people screens by feeding fixed values to free functions
 * and comparing what they answer; no widget is built. The rules cover colours, initials, labels,
 * relative dates, search text, error messages, typed dates and the splitting of quick notes. The
 * functions that take a day get it as an argument, so no result hangs on the machine's clock. What
 * they do share is the global translation locale: the fixture sets it to English before each test,
 * and a test that switches to Russian switches back before its next English expectation.
 */
#include "ui/people/people_display_rules.h"

#include <gtest/gtest.h>

#include "domain/repositories/linked_delete_repository.h"
#include "support/qt_printers.h"
#include "ui/app/translation_service.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::people_display;

namespace {

// The locale lives outside the fixture and outlasts a test, so it is set again before each one
// instead of once for the suite.
class PeopleDisplayRulesTest : public ::testing::Test {
protected:
    void SetUp() override { translations().setLocale(QStringLiteral("en")); }
};

// The id is fixed because the label and format rules tested with this helper depend only on the
// label, day, month and optional year.
PersonImportantDate date(const QString& label, int day, int month,
                         std::optional<int> year = std::nullopt) {
    return PersonImportantDate(QStringLiteral("d1"), label, day, month, year);
}

}  // namespace

// The exact hash values are held as well as the colours: a different hash would silently recolour
// people and circles already known by their colour.
TEST_F(PeopleDisplayRulesTest, PersonColourFollowsTheTextHash) {
    EXPECT_EQ(personColorHash(QStringLiteral("a")), 170824770u);
    EXPECT_EQ(personColorHash(QStringLiteral("abc")), 756227931u);
    // Empty text has a hash too, 1, so a person without a name or id still gets a colour.
    EXPECT_EQ(personColorHash(QString()), 1u);
    EXPECT_EQ(personColor(QStringLiteral("a")), QColor(0xB5, 0x6B, 0x45));
    EXPECT_EQ(personColor(QStringLiteral("abc")), QColor(0x7C, 0x6A, 0x9E));
    // Same colour as "abc", although the hashes are 1 and 756227931: many hashes share one palette
    // entry, so a colour does not identify a text.
    EXPECT_EQ(personColor(QString()), QColor(0x7C, 0x6A, 0x9E));
    // The dots beside the circle labels.
    EXPECT_EQ(personColor(QStringLiteral("close")), QColor(0x4E, 0x7C, 0x72));
    EXPECT_EQ(personColor(QStringLiteral("friends")), QColor(0xA7, 0x65, 0x73));
    EXPECT_EQ(personColor(QStringLiteral("acquaintances")), QColor(0xB5, 0x6B, 0x45));
    EXPECT_EQ(personColor(QStringLiteral("work")), QColor(0x7C, 0x6A, 0x9E));
    const QString id = QStringLiteral("b1000000-0000-4000-8000-000000000001");
    // The colour follows the characters, not the string object, so equal ids agree wherever they
    // come from.
    EXPECT_EQ(personColor(id), personColor(QString(id)));
    EXPECT_EQ(personColor(id).alpha(), 255);
}

TEST_F(PeopleDisplayRulesTest, InitialsAreTheFirstGraphemesOfTwoWords) {
    struct Case {
        QString name;
        QString expected;
    };
    for (const Case& c : {
             // Runs of blanks make no empty words, and the third word is ignored: "anna" and
             // "maria" give AM.
             Case{QStringLiteral("  anna   maria  ivanova "), QStringLiteral("AM")},
             Case{QStringLiteral("\u00e9lodie"), QStringLiteral("\u00c9")},
             // A letter with a combining accent is one grapheme.
             Case{QStringLiteral("e\u0301lodie dupont"), QStringLiteral("E\u0301D")},
             Case{QStringLiteral("\u00df"), QStringLiteral("SS")},
             Case{QStringLiteral("Boris"), QStringLiteral("B")},
             Case{QString(), QString()},
             Case{QStringLiteral("   "), QString()},
         }) {
        EXPECT_EQ(initials(c.name), c.expected) << c.name.toStdString();
    }
}

TEST_F(PeopleDisplayRulesTest, CircleAndDateLabels) {
    // No circle stands for the unfiltered choice, so it has a label of its own instead of an empty
    // one.
    EXPECT_EQ(circleLabel(std::nullopt), QStringLiteral("All circles"));
    EXPECT_EQ(circleLabel(PersonCircle::close), QStringLiteral("Close"));
    EXPECT_EQ(circleLabel(PersonCircle::work), QStringLiteral("Work"));
    translations().setLocale(QStringLiteral("ru"));
    EXPECT_EQ(circleLabel(PersonCircle::friends), QStringLiteral("Друзья"));
    // Needed before the expectations below, which compare with the English "Birthday".
    translations().setLocale(QStringLiteral("en"));

    // A date is a birthday when its label is empty or only blanks; there is no separate flag for
    // it.
    EXPECT_TRUE(isBirthday(date(QString(), 17, 5)));
    EXPECT_TRUE(isBirthday(date(QStringLiteral("  "), 17, 5)));
    EXPECT_FALSE(isBirthday(date(QStringLiteral(" Wedding"), 17, 5)));
    EXPECT_EQ(importantDateLabel(date(QStringLiteral("  "), 17, 5)), QStringLiteral("Birthday"));
    // The label is trimmed only to decide whether it is blank. A label with text is shown as
    // stored, leading space included.
    EXPECT_EQ(importantDateLabel(date(QStringLiteral(" Wedding"), 17, 5)),
              QStringLiteral(" Wedding"));
}

TEST_F(PeopleDisplayRulesTest, RelativeDatesCountCalendarDays) {
    // The last Sunday of March 2024 changes the clocks in Europe; calendar days do not care.
    const QDate today(2024, 4, 1);
    struct Case {
        QDate date;
        QString expected;
    };
    // Counted back from 1 April: one day is "Yesterday", two to six days are counted, and from the
    // seventh (25 March) the month and day appear. The year is left out even for a date of the
    // previous year, such as 1 December 2023.
    for (const Case& c : {
             Case{today, QStringLiteral("Today")},
             Case{QDate(2024, 3, 31), QStringLiteral("Yesterday")},
             Case{QDate(2024, 3, 30), QStringLiteral("2 days ago")},
             Case{QDate(2024, 3, 26), QStringLiteral("6 days ago")},
             Case{QDate(2024, 3, 25), QStringLiteral("Mar 25")},
             Case{QDate(2023, 12, 1), QStringLiteral("Dec 1")},
             // A day after today (an event synchronised from elsewhere) shows its date.
             Case{QDate(2024, 4, 3), QStringLiteral("Apr 3")},
         }) {
        EXPECT_EQ(relativeDate(c.date, today), c.expected) << c.date.toString().toStdString();
    }
    // Russian needs different plural forms for 2 and 5, so one count of each kind is checked.
    translations().setLocale(QStringLiteral("ru"));
    EXPECT_EQ(relativeDate(QDate(2024, 3, 30), today), QStringLiteral("2 дня назад"));
    EXPECT_EQ(relativeDate(QDate(2024, 3, 27), today), QStringLiteral("5 дней назад"));
    translations().setLocale(QStringLiteral("en"));
}

// Queries and names must go through the same normalisation to match: outer blanks go, case is
// lowered and ё becomes е, so "Алёна" is found by typing "алена".
TEST_F(PeopleDisplayRulesTest, SearchNormalisationLowersAndReadsIoAsIe) {
    EXPECT_EQ(normalizePeopleSearch(QStringLiteral("  Алёна ")), QStringLiteral("алена"));
    EXPECT_EQ(normalizePeopleSearch(QStringLiteral("Ё")), QStringLiteral("е"));
    EXPECT_EQ(normalizePeopleSearch(QStringLiteral("ANNA")), QStringLiteral("anna"));
}

TEST_F(PeopleDisplayRulesTest, ActionErrorsNameARefusedDeleteByItsCode) {
    // Kind and id stay the same in each case, so the message can differ only through the code and
    // the details.
    const auto rejected = [](const char* code, nlohmann::ordered_json details) {
        return LinkedDeleteRejected(LinkedDeleteKind::person, QStringLiteral("p"),
                                    QString::fromLatin1(code), std::move(details));
    };
    // Comparing with the translation of a key checks which message is chosen and leaves its
    // wording free to change.
    EXPECT_EQ(actionError(rejected("reference_conflict", nlohmann::ordered_json::object())),
              i18n::tr(QStringLiteral("user_errors.reference_conflict")));
    // The field of the details takes part: a refused timestamp reads as such.
    EXPECT_EQ(actionError(rejected("validation_error", {{"field", "changed_at"}})),
              i18n::tr(QStringLiteral("user_errors.invalid_timestamp")));
    // A delete still pending and an unrelated exception both fall back to the general message; the
    // exception's own text, "boom", is not shown.
    EXPECT_EQ(actionError(LinkedDeletePending(LinkedDeleteKind::event, QStringLiteral("e"))),
              i18n::tr(QStringLiteral("user_errors.operation_failed")));
    EXPECT_EQ(actionError(std::make_exception_ptr(StateError(QStringLiteral("boom")))),
              i18n::tr(QStringLiteral("user_errors.operation_failed")));
}

TEST_F(PeopleDisplayRulesTest, ImportantDatesAreTypedAsDayMonthAndYear) {
    struct Case {
        const char* text;
        std::optional<std::tuple<int, int, std::optional<int>>> expected;
    };
    using Parsed = std::tuple<int, int, std::optional<int>>;
    // Without a year 29.02 is accepted, since some years have it; with a year the day must exist
    // in that year, so 29.02.2024 passes and 29.02.2023 does not. A two-digit year, a missing part
    // and a fourth part are refused as well.
    for (const Case& c : {
             Case{"17.05", Parsed{17, 5, std::nullopt}},
             Case{" 17.05.1990 ", Parsed{17, 5, 1990}},
             Case{"29.02", Parsed{29, 2, std::nullopt}},
             Case{"29.02.2024", Parsed{29, 2, 2024}},
             Case{"17.5.90", std::nullopt},
             Case{"1705", std::nullopt},
             Case{"17.05.1990.1", std::nullopt},
             Case{"29.02.2023", std::nullopt},
             Case{"31.04", std::nullopt},
             Case{"0.05", std::nullopt},
             Case{"17.13", std::nullopt},
             Case{"17.0", std::nullopt},
             Case{"-1.05", std::nullopt},
             Case{"17.", std::nullopt},
             Case{"a.05", std::nullopt},
             Case{"", std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseImportantDate(QString::fromUtf8(c.text), QStringLiteral("id-1"),
                                               QStringLiteral("Label"));
        // Fatal, because the lines below read both optionals; refused texts then end at the
        // continue.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->id(), QStringLiteral("id-1"));
        EXPECT_EQ(parsed->label(), QStringLiteral("Label"));
        EXPECT_EQ(Parsed(parsed->day(), parsed->month(), parsed->year()), *c.expected);
    }
}

TEST_F(PeopleDisplayRulesTest, ImportantDatesAreShownWithTheMonthName) {
    EXPECT_EQ(formatImportantDate(date({}, 17, 5)), QStringLiteral("May 17"));
    EXPECT_EQ(formatImportantDate(date({}, 17, 5, 1990)), QStringLiteral("May 17, 1990"));
    EXPECT_EQ(formatImportantDate(date({}, 29, 2)), QStringLiteral("February 29"));
    translations().setLocale(QStringLiteral("ru"));
    EXPECT_EQ(formatImportantDate(date({}, 17, 5, 1990)), QStringLiteral("17 мая, 1990"));
    translations().setLocale(QStringLiteral("en"));
    // Unlike the format with the month name, this is the form the user types: zero-padded numbers,
    // with the year only when there is one. It fills the birthday editor.
    EXPECT_EQ(importantDateText(date({}, 7, 5)), QStringLiteral("07.05"));
    EXPECT_EQ(importantDateText(date({}, 17, 12, 1990)), QStringLiteral("17.12.1990"));
}

TEST_F(PeopleDisplayRulesTest, QuickEntriesSplitIntoTitleAndDetails) {
    // Exactly the longest title that stays whole: 96 characters pass unchanged, and the 97th moves
    // to the details.
    const QString ninetySix(96, QLatin1Char('x'));
    // A long line with a space at index 60 (and none later before 96).
    const QString spaceAt60 =
        QString(60, QLatin1Char('a')) + QLatin1Char(' ') + QString(89, QLatin1Char('b'));
    // A long line whose only space is at index 30: the cut falls at 96, inside a word.
    const QString spaceAt30 =
        QString(30, QLatin1Char('a')) + QLatin1Char(' ') + QString(119, QLatin1Char('b'));
    struct Case {
        QString text;
        QString title;
        QString details;
    };
    // Lines are trimmed and blank ones dropped, with \r\n and a lone \r ending a line too. The
    // first line left is the title, the rest the details. A cut title gets an ellipsis on top of
    // its 96 characters. Cut at the space at 60, that space is dropped and 89 characters follow as
    // details; with the space at 30 the cut at 96 leaves 54.
    for (const Case& c : {
             Case{QStringLiteral("Lunch with Anna\r\n\r\n   talked about the move  \r\n\tnew job "
                                 "in May\r"),
                  QStringLiteral("Lunch with Anna"),
                  QStringLiteral("talked about the move\nnew job in May")},
             Case{QStringLiteral("  Coffee  "), QStringLiteral("Coffee"), QString()},
             Case{ninetySix, ninetySix, QString()},
             Case{ninetySix + QLatin1Char('y'), ninetySix + QChar(0x2026), QStringLiteral("y")},
             Case{spaceAt60, QString(60, QLatin1Char('a')) + QChar(0x2026),
                  QString(89, QLatin1Char('b'))},
             Case{spaceAt30, spaceAt30.left(96) + QChar(0x2026), spaceAt30.mid(96)},
         }) {
        const auto [title, details] = quickEventParts(c.text);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(details, c.details);
    }
}
