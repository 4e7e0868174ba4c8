/*
 * Collects tests in a list, runs those whose names match the filters, and turns the tally into an
 * exit code. Tests enter the list through registerTest during static initialisation, before runAll
 * walks it. A failed check calls fail, which raises a counter that runAll sets to zero before a
 * test and reads after it, and prints the context lines held at that moment. None of this shared
 * state is locked, so checks belong on the thread that runs the tests.
 */
#include "harness.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

namespace harness {
namespace {

struct Test {
    const char* name;
    void (*run)();
};

// The local static is built on first use, so registrations from static initialisers in other
// source files find a constructed vector whatever order those files start in.
std::vector<Test>& tests() {
    static std::vector<Test> all;
    return all;
}

std::vector<std::string> contexts;
int failuresInTest = 0;

bool matches(const std::string& name, const std::vector<std::string>& filters) {
    if (filters.empty()) return true;
    for (const auto& filter : filters) {
        // Searching backwards from position 0 can match only at the start: "Theme." takes
        // "Theme.A" but not "MyTheme.A".
        if (name.rfind(filter, 0) == 0) return true;
    }
    return false;
}

}  // namespace

void registerTest(const char* name, void (*test)()) { tests().push_back({name, test}); }

void fail(const char* file, int line, const std::string& message) {
    ++failuresInTest;
    std::printf("  %s:%d: failure\n    %s\n", file, line, message.c_str());
    for (const auto& context : contexts) std::printf("    while: %s\n", context.c_str());
    std::fflush(stdout);
}

Context::Context(std::string text) { contexts.push_back(std::move(text)); }

Context::~Context() { contexts.pop_back(); }

// Arguments are prefixes of test names ("Clipboard." runs a suite); none runs everything.
int runAll(int argc, wchar_t** argv) {
    std::vector<std::string> filters;
    for (int i = 1; i < argc; ++i) {
        std::string filter;
        for (const wchar_t* c = argv[i]; *c; ++c) filter += static_cast<char>(*c);
        filters.push_back(filter);
    }
    int passed = 0, failed = 0;
    for (const auto& test : tests()) {
        if (!matches(test.name, filters)) continue;
        std::printf("[ RUN      ] %s\n", test.name);
        std::fflush(stdout);
        failuresInTest = 0;
        const auto start = std::chrono::steady_clock::now();
        // Fatal needs no report of its own, because the ASSERT that threw it has already called
        // fail.
        try {
            test.run();
        } catch (const Fatal&) {
        } catch (const std::exception& error) {
            fail(__FILE__, __LINE__, std::string("exception: ") + error.what());
        }
        contexts.clear();
        if (failuresInTest == 0) {
            ++passed;
            std::printf(
                "[       OK ] %s (%lld ms)\n", test.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
        } else {
            ++failed;
            std::printf("[  FAILED  ] %s\n", test.name);
        }
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    // A run in which no test matched also answers 1, so a mistyped filter does not pass for
    // success.
    return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace harness
