/*
 * Checks, using the C library, that a shared library opens by name and that its functions can be
 * called, and that a missing library or function raises a SystemError whose message begins with
 * the missing name.
 */
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

#include "utils/errors.h"

using namespace vellumby;

namespace {

TEST(SharedLibraryTest, GivesTheFunctionsOfALibraryOfTheSystem) {
    void* library = shared_library::open("libc.so.6");
    ASSERT_NE(library, nullptr);
    // The function type is taken from the declaration of strlen, so the pointer is called with the
    // right signature.
    const auto length = shared_library::function<decltype(std::strlen)>(library, "strlen");
    EXPECT_EQ(length("seven c"), 7u);
}

TEST(SharedLibraryTest, SaysWhichLibraryOrFunctionIsMissing) {
    try {
        shared_library::open("libvellumby-nowhere.so.0");
        FAIL() << "a missing library opened";
    } catch (const SystemError& error) {
        // Only the start is compared; what follows the colon is left open.
        EXPECT_TRUE(error.message().startsWith(
            QStringLiteral("libvellumby-nowhere.so.0 cannot be loaded: ")))
            << error.message().toStdString();
    }
    void* library = shared_library::open("libc.so.6");
    try {
        shared_library::symbol(library, "vellumby_no_such_function");
        FAIL() << "a missing function was found";
    } catch (const SystemError& error) {
        EXPECT_TRUE(
            error.message().startsWith(QStringLiteral("vellumby_no_such_function is missing: ")))
            << error.message().toStdString();
    }
}

}  // namespace
