/*
 * HOST_TEST turns a test body into a static function and hands its address to registerTest before
 * main starts. The EXPECT macros yield a bool and let the test go on; the ASSERT macros wrap them
 * and throw Fatal, which runAll catches. Equality checks go through checkEqual, which has describe
 * turn both values into text only after they differ.
 */
#pragma once

// A small test harness for the Windows host (GoogleTest is not packaged for MinGW): named
// tests, EXPECT/ASSERT checks that print both values, context lines for table rows, and a
// closing "N passed, N failed" line.
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace harness {

// Thrown by a failed ASSERT to end the running test.
struct Fatal {};

void registerTest(const char* name, void (*test)());
void fail(const char* file, int line, const std::string& message);
int runAll(int argc, wchar_t** argv);

// Adds a line to every failure reported while it lives (for example the row of a table).
class Context {
public:
    // Construction pushes onto one shared list and destruction pops its last line, so contexts
    // must end in reverse order of their creation, as local variables do. A copy would pop a line
    // it never pushed.
    explicit Context(std::string text);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

// Declared ahead of describeOne because the two call each other for nested values, such as a
// vector of optionals.
template <typename T>
std::string describe(const T& value);

// The order of the branches decides the output. Strings come first to get their quotes, and a wide
// string would otherwise be listed as a range. A type with its own operator<< is printed by it
// even if it also has begin and end.
template <typename T>
std::string describeOne(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return "\"" + value + "\"";
    } else if constexpr (std::is_same_v<T, std::wstring>) {
        std::string narrow;
        // Different non-ASCII characters all print as '?', so two unequal wide strings can look
        // alike in a report.
        for (wchar_t c : value) narrow += c < 0x80 ? static_cast<char>(c) : '?';
        return "L\"" + narrow + "\"";
    } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
        return "nullopt";
    } else if constexpr (requires(std::ostream & out) { out << value; }) {
        std::ostringstream out;
        out << value;
        return out.str();
    } else if constexpr (requires {
                             value.has_value();
                             *value;
                         }) {
        return value.has_value() ? describe(*value) : std::string("nullopt");
    } else if constexpr (requires {
                             value.begin();
                             value.end();
                         }) {
        std::string out = "[";
        bool first = true;
        for (const auto& item : value) {
            // The items 16 and 32 give "[16, 32]"; an empty range gives "[]".
            out += (first ? "" : ", ") + describe(item);
            first = false;
        }
        return out + "]";
    } else {
        return "<value>";
    }
}

template <typename T>
std::string describe(const T& value) {
    return describeOne(value);
}

template <typename A, typename B>
bool checkEqual(const A& actual, const B& expected, const char* actualText,
                const char* expectedText, const char* file, int line) {
    if (actual == expected) return true;
    fail(file, line,
         std::string(actualText) + " == " + expectedText + "\n      actual: " + describe(actual) +
             "\n    expected: " + describe(expected));
    return false;
}

}  // namespace harness

#define HOST_TEST_NAME(suite, name) suite##_##name##_test
// The comma expression gives the void call a value, so that initialising the constant performs the
// registration. The last line leaves a function header open for the braces that follow the macro.
#define HOST_TEST(suite, name)                                                         \
    static void HOST_TEST_NAME(suite, name)();                                         \
    [[maybe_unused]] static const bool suite##_##name##_registered =                   \
        (harness::registerTest(#suite "." #name, &HOST_TEST_NAME(suite, name)), true); \
    static void HOST_TEST_NAME(suite, name)()

// An expression rather than a statement, so a test can branch on it, for example to skip the rest
// of a loop step.
#define EXPECT_TRUE(condition) \
    ((condition) ? true : (harness::fail(__FILE__, __LINE__, "expected: " #condition), false))
#define EXPECT_FALSE(condition) EXPECT_TRUE(!(condition))
// Throwing instead of returning lets an ASSERT inside a helper function end the whole test.
#define ASSERT_TRUE(condition)                               \
    do {                                                     \
        if (!EXPECT_TRUE(condition)) throw harness::Fatal{}; \
    } while (0)
#define EXPECT_EQ(actual, expected) \
    harness::checkEqual((actual), (expected), #actual, #expected, __FILE__, __LINE__)
#define ASSERT_EQ(actual, expected)                               \
    do {                                                          \
        if (!EXPECT_EQ(actual, expected)) throw harness::Fatal{}; \
    } while (0)
