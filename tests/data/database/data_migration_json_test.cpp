/*
 * Checks two JSON conversions: one turns cancelled tasks into notes, the other turns the plain
 * text of page snapshots into page content. Inputs are JSON literals read by parse(). Results are
 * compared as dumped text, or field by field against fromText(), which builds the expected page
 * content from the same plain text.
 */
#include <gtest/gtest.h>

#include "data/database/page_delta_migration.h"
#include "data/database/retired_task_status_migration.h"
#include "domain/documents/page_content.h"
#include "utils/json_text.h"
#include "utils/type_error.h"

using namespace vellumby;

namespace {

Json parse(const char* text) { return json_text::parse(std::string_view(text)); }

std::string fromText(const QString& text) { return PageContent::fromText(text).toStdString(); }

}  // namespace

TEST(RetiredTaskStatusJson, ConvertsCancelledTasksAtEveryDepthAndNothingElse) {
    struct Case {
        const char* name;
        const char* input;
        const char* expected;
    };
    // The time flag keeps the form of its input: boolean true comes back as false, while a row
    // without the flag gets the number 0. Both kind and task_status have to match, so a note that
    // carries cancelled is left alone.
    const Case cases[] = {
        {"cancelled task, boolean time flag",
         R"({"kind":"task","task_status":"cancelled","has_explicit_time":true,"raw_content":"x"})",
         R"({"kind":"note","task_status":null,"has_explicit_time":false,"raw_content":"x","scheduled_at":null,"scheduled_on":null,"scheduled_local_date":null,"scheduled_local_time":null,"utc_offset":null,"recurrence_rule":null,"reminder_id":null,"important_date_id":null})"},
        {"cancelled task row, no time flag",
         R"([{"row":{"kind":"task","task_status":"cancelled","scheduled_on":"2024-03-01"}}])",
         R"([{"row":{"kind":"note","task_status":null,"scheduled_on":null,"scheduled_at":null,"scheduled_local_date":null,"scheduled_local_time":null,"utc_offset":null,"recurrence_rule":null,"reminder_id":null,"important_date_id":null,"has_explicit_time":0}}])"},
        {"a note with the retired status", R"({"kind":"note","task_status":"cancelled"})",
         R"({"kind":"note","task_status":"cancelled"})"},
        {"an active task", R"({"kind":"task","task_status":"active"})",
         R"({"kind":"task","task_status":"active"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withoutRetiredTaskStatus(parse(c.input)).dump(), parse(c.expected).dump())
            << c.name;
}

TEST(PageSnapshotJson, ConvertsThePageContentOfPageSnapshotsOnly) {
    // The elements are a snapshot nested under payload, a top-level one whose null content becomes
    // the content of an empty text, and a journal whose text stays as it was.
    const Json converted = migratePageSnapshot(parse(
        R"([{"payload":{"document_type":"page","content":"Hello"}},{"document_type":"page","content":null},{"document_type":"journal","content":"day"}])"));
    EXPECT_EQ(converted[0]["payload"]["content"], fromText("Hello"));
    EXPECT_EQ(converted[1]["content"], fromText({}));
    EXPECT_EQ(converted[2]["content"], "day");
    EXPECT_THROW(migratePageSnapshot(parse(R"({"document_type":"page","content":7})")), TypeError);
}
