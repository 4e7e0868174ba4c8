/*
 * Exercises the placeholder widgets and the translation of a failure object into the sentence a
 * user reads. The widget tests build a state widget, search its Qt child tree for labels and a
 * button, and click the button to see its callback run. The message test passes failures to
 * userErrorMessage and compares the results mainly with translations looked up by key, so those
 * expectations depend on which message is chosen rather than on its wording.
 */
#include "ui/app/tab_host_common.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "domain/repositories/change_too_large.h"
#include "domain/repositories/linked_delete_repository.h"
#include "domain/shared_pages/shared_pages_exception.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"
#include "utils/errors.h"
#include "widgets/dialog.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;
using vellumby::test::runTask;

namespace {

class TabHostCommonTest : public test::UiTest {
protected:
    // The English message under "user_errors.".
    static QString text(const char* name) {
        // The prefix is joined to the short name, so "offline" looks up "user_errors.offline".
        return i18n::tr(QStringLiteral("user_errors.") + QLatin1String(name));
    }
};

// findChildren searches recursively, so labels inside nested containers are included. Callers test
// with contains and so don't depend on the order of the labels.
QStringList labelTexts(const QWidget* widget) {
    QStringList texts;
    for (const QLabel* label : widget->findChildren<QLabel*>()) texts.append(label->text());
    return texts;
}

}  // namespace

TEST_F(TabHostCommonTest, FeatureStateOffersItsActionOnlyWithBothLabelAndAction) {
    // Declared before the widgets whose callbacks capture it by reference, so it outlives them.
    int runs = 0;
    FeatureState full(QStringLiteral("cloud_off"), QStringLiteral("Shared pages"),
                      QStringLiteral("Sign in to share pages."), QStringLiteral("Sign in"),
                      [&] { ++runs; });
    EXPECT_TRUE(labelTexts(&full).contains(QStringLiteral("Shared pages")));
    EXPECT_TRUE(labelTexts(&full).contains(QStringLiteral("Sign in to share pages.")));
    // The lookup uses the object name, so renaming the button in the widget breaks this test even
    // if it looks the same.
    auto* button = full.findChild<QPushButton*>(QStringLiteral("feature-state-action"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Sign in"));
    // The click is delivered synchronously, so the counter can be read on the next line without
    // running an event loop.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(runs, 1);

    // A label with a null action must give no button. The search names no object, so a button
    // under another name would fail too.
    FeatureState withoutAction(QStringLiteral("cloud_off"), QStringLiteral("Shared pages"),
                               QStringLiteral("Unavailable."), QStringLiteral("Sign in"), nullptr);
    EXPECT_EQ(withoutAction.findChild<QPushButton*>(), nullptr);
    // The reverse case: a usable action without a label gives no button either.
    FeatureState withoutLabel(QStringLiteral("cloud_off"), QStringLiteral("Shared pages"),
                              QStringLiteral("Unavailable."), std::nullopt, [&] { ++runs; });
    EXPECT_EQ(withoutLabel.findChild<QPushButton*>(), nullptr);
}

TEST_F(TabHostCommonTest, EmptyStateShowsAButtonOnlyWithALabel) {
    int runs = 0;
    EmptyState empty(QStringLiteral("inbox"), QStringLiteral("No pages yet"));
    EXPECT_TRUE(labelTexts(&empty).contains(QStringLiteral("No pages yet")));
    EXPECT_EQ(empty.findChild<QPushButton*>(), nullptr);
    EmptyState withAction(QStringLiteral("inbox"), QStringLiteral("No pages yet"),
                          QStringLiteral("New page"), [&] { ++runs; });
    auto* button = withAction.findChild<QPushButton*>(QStringLiteral("empty-state-action"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
}

TEST_F(TabHostCommonTest, UserErrorMessageReadsEachKindOfFailure) {
    // Kind and id stay fixed, so only the code and the details can change the chosen message.
    const auto rejected = [](const char* code, nlohmann::ordered_json details) {
        return LinkedDeleteRejected(LinkedDeleteKind::page, QStringLiteral("id"),
                                    QString::fromLatin1(code), std::move(details));
    };
    const auto shared = [](const char* code, std::optional<int> status, bool retryable) {
        return SharedPagesException(QString::fromLatin1(code), status, retryable);
    };
    using json = nlohmann::ordered_json;
    EXPECT_EQ(userErrorMessage(rejected("validation_error", json::object())),
              text("reference_conflict"));
    EXPECT_EQ(userErrorMessage(rejected("quota_exceeded", json::object())), text("quota_exceeded"));
    // A refused validation error reads as a reference conflict, whatever its field.
    EXPECT_EQ(userErrorMessage(rejected("validation_error", {{"field", "changed_at"}})),
              text("reference_conflict"));
    EXPECT_EQ(userErrorMessage(rejected("invalid_datetime", {{"field", "expires_at"}})),
              text("invalid_timestamp"));
    // The code is unrecognised, so the status decides: 401 gives auth_expired, while the same code
    // without a status falls back to operation_failed.
    EXPECT_EQ(userErrorMessage(shared("unknown_thing", 401, false)), text("auth_expired"));
    EXPECT_EQ(userErrorMessage(shared("unknown_thing", std::nullopt, false)),
              text("operation_failed"));
    EXPECT_EQ(userErrorMessage(shared("offline", std::nullopt, true)), text("offline"));
    // A change too large to synchronize has a message of its own.
    EXPECT_EQ(userErrorMessage(ChangeTooLarge(2000000, 1048576)), text("change_too_large"));
    // Pins the actual wording, which a comparison of two lookups of the same key would not notice
    // changing.
    EXPECT_EQ(text("change_too_large"),
              QStringLiteral("This change is too large to sync with your account. Shorten it and "
                             "try again."));
    // Anything else is the generic failure that may be retried.
    EXPECT_EQ(userErrorMessage(LinkedDeletePending(LinkedDeleteKind::note, QStringLiteral("id"))),
              userFacingErrorForCode(std::nullopt, {.retryable = true}).message());
    // The exception's own text, "Note changed", must not reach the user; the generic message
    // replaces it.
    EXPECT_EQ(userErrorMessage(StateError(QStringLiteral("Note changed"))),
              text("operation_failed"));
    EXPECT_EQ(text("operation_failed"), QStringLiteral("The operation failed."));
}
