/*
 * Checks the wording shown for shared pages: the age of the last update, the subtitle line and the
 * title search. The functions under test receive the current time and the locale as arguments, so
 * fixed instants around kNow decide the results and the wall clock plays no part. Translated words
 * also depend on the shared translation service, which the fixture sets to English before a test
 * runs.
 */
#include "ui/shared_pages/shared_page_texts.h"

#include <gtest/gtest.h>

#include "ui/app/translation_service.h"
#include "utils/date_formatter.h"

using namespace vellumby;

namespace {

const QDateTime kNow = QDateTime(QDate(2024, 5, 10), QTime(12, 0), QTimeZone::utc());

class SharedPageTextsTest : public ::testing::Test {
protected:
    // The service outlives a test, and the first test leaves it in Russian.
    void SetUp() override { translations().setLocale(QStringLiteral("en")); }
};

TEST_F(SharedPageTextsTest, UpdateTimesReadInWholeUnitsCutTowardsZero) {
    struct Case {
        qint64 secondsAgo;
        QString expected;
    };
    // The expected date is taken in local time: noon UTC on 3 May is already 4 May at UTC+13.
    const QDateTime weekAgo = kNow.addDays(-7);
    // Units are cut, not rounded: 3599 seconds is still 59 minutes, and 6 days 23 hours still 6
    // days. At 604800 seconds the age gives way to a date.
    const Case cases[] = {
        {-300, QStringLiteral("just now")},  // a clock ahead of ours
        {0, QStringLiteral("just now")},
        {59, QStringLiteral("just now")},
        {60, QStringLiteral("1 minute ago")},
        {59 * 60 + 59, QStringLiteral("59 minutes ago")},
        {23 * 3600 + 59 * 60, QStringLiteral("23 hours ago")},
        {24 * 3600, QStringLiteral("1 day ago")},
        {6 * 86400 + 23 * 3600, QStringLiteral("6 days ago")},
        {7 * 86400, DateFormatter::formatSkeleton(weekAgo.toLocalTime().date(),
                                                  QStringLiteral("MMMd"), QStringLiteral("en"))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            shared_page_texts::updatedTime(kNow.addSecs(-c.secondsAgo), kNow, QStringLiteral("en")),
            c.expected)
            << c.secondsAgo;
    // Service and argument change together; 5 takes the Russian plural form "минут".
    translations().setLocale(QStringLiteral("ru"));
    EXPECT_EQ(shared_page_texts::updatedTime(kNow.addSecs(-5 * 60), kNow, QStringLiteral("ru")),
              QStringLiteral("5 минут назад"));
}

TEST_F(SharedPageTextsTest, TheSubtitleNamesTheEditorWhileTheLeaseIsActive) {
    SharedPageRecord page;
    page.ownerId = QStringLiteral("owner-1");
    page.updatedAt = kNow.addSecs(-120);
    struct Case {
        QString role;
        std::optional<QString> holder;
        std::optional<QDateTime> expiry;
        QString expected;
    };
    // The lease counts while its expiry lies ahead, with or without a known holder; one second
    // past it, the holder is ignored.
    const Case cases[] = {
        {QStringLiteral("owner"), QStringLiteral("acc-2"), kNow.addSecs(30),
         QStringLiteral("acc-2 is editing now")},
        {QStringLiteral("owner"), std::nullopt, kNow.addSecs(30),
         QStringLiteral("Someone is editing now")},
        {QStringLiteral("owner"), QStringLiteral("acc-2"), kNow.addSecs(-1),
         QStringLiteral("Updated by you · 2 minutes ago")},
        {QStringLiteral("participant"), std::nullopt, std::nullopt,
         QStringLiteral("owner-1 · 2 minutes ago")},
    };
    for (const Case& c : cases) {
        page.role = c.role;
        page.leaseHolderId = c.holder;
        page.leaseExpiresAt = c.expiry;
        EXPECT_EQ(shared_page_texts::subtitle(page, kNow, QStringLiteral("en")), c.expected);
    }
}

TEST_F(SharedPageTextsTest, TheFilterIsASubstringOfTheLowerCasedTitle) {
    QList<SharedPageRecord> pages;
    for (const char* title : {"Garden Plan", "Recipes", "garden tools"}) {
        SharedPageRecord page;
        page.title = QString::fromUtf8(title);
        pages.append(page);
    }
    const auto titles = [](const QList<SharedPageRecord>& shown) {
        QStringList result;
        for (const auto& page : shown) result << page.title;
        return result;
    };
    // Trimmed and lower-cased, the query becomes "garden"; matches keep their order.
    EXPECT_EQ(titles(shared_page_texts::filtered(pages, QStringLiteral("  GARDEN "))),
              QStringList({"Garden Plan", "garden tools"}));
    // A query of blanks filters nothing.
    EXPECT_EQ(titles(shared_page_texts::filtered(pages, QStringLiteral("  "))).size(), 3);
    EXPECT_TRUE(shared_page_texts::filtered(pages, QStringLiteral("zzz")).isEmpty());
}

}  // namespace
