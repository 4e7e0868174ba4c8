// The words after the program name reach the engine as UTF-8; a word that is not valid UTF-16
// becomes an empty text in its place.
#include "harness.h"
#include "host_test_support.h"
#include "text_conversion.h"

using namespace host_test;

HOST_TEST(Arguments, AreSplitAndConvertedToUtf8) {
    struct Row {
        std::wstring commandLine;
        std::vector<std::string> arguments;
    };
    // The program name is dropped, quotes join words and a backslash keeps a quote literal. A
    // proper surrogate pair becomes four bytes; a lone or reversed one empties its whole word, x
    // and y included, while its neighbours keep their places.
    const Row rows[] = {
        {L"Vellumby.exe", {}},
        {L"Vellumby.exe one two", {"one", "two"}},
        {L"\"C:\\Program Files\\Vellumby\\Vellumby.exe\" \"two words\" a\\\"b",
         {"two words", "a\"b"}},
        {L"Vellumby.exe \u0436 \U0001F600", {"\xD0\xB6", "\xF0\x9F\x98\x80"}},
        {L"Vellumby.exe x\xD800"
         L"y next",
         {"", "next"}},
        {L"Vellumby.exe before \xDC00", {"before", ""}},
        {L"Vellumby.exe \xDC00\xD800", {""}},
    };
    for (const auto& row : rows) {
        harness::Context context("command line " + harness::describe(row.commandLine));
        EXPECT_EQ(vellumby::host::entryPointArgumentsFrom(row.commandLine.c_str()), row.arguments);
    }
}

// Failure and empty input must stay apart: a lone high surrogate gives no value, an empty text
// gives an empty text.
HOST_TEST(Arguments, ConversionIsStrict) {
    EXPECT_EQ(vellumby::host::utf8FromWide(L"ok \u00e9"),
              std::optional<std::string>("ok \xC3\xA9"));
    EXPECT_EQ(vellumby::host::utf8FromWide(std::wstring(L"a\xD83D")), std::nullopt);
    EXPECT_EQ(vellumby::host::utf8FromWide(L""), std::optional<std::string>(""));
    EXPECT_EQ(vellumby::host::wideFromUtf8("\xD0\xB6"), std::wstring(L"\u0436"));
}

HOST_TEST(Arguments, ReachTheEngineProject) {
    // The records are shared by the whole process, so entries left by earlier tests could
    // otherwise satisfy the check below.
    clearRecords();
    auto project = vellumby::host::engineProjectFromFolder(L"data");
    project.entryPointArguments =
        vellumby::host::entryPointArgumentsFrom(L"Vellumby.exe --flag \xD800 \u0436");
    vellumby::host::EngineWindow window(stubApi(), project);
    ASSERT_TRUE(window.create(L"Vellumby", {10, 10}, {1280, 720}));
    // The brackets in the record make the emptied word visible as "[]" between its neighbours.
    EXPECT_TRUE(recordedInOrder({"argument [--flag]", "argument []", "argument [\xD0\xB6]"}));
}
