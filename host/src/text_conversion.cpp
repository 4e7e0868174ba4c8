/*
 * Converts between UTF-16 and UTF-8 with the system's functions, measuring first and then filling
 * a buffer of exactly that size. entryPointArgumentsFrom splits a command line and sends the parts
 * after the program name through utf8FromWide.
 */
#include "text_conversion.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>

namespace vellumby::host {

std::optional<std::string> utf8FromWide(std::wstring_view text) {
    // The system call fails on a length of zero, which would look like invalid text.
    if (text.empty()) return std::string();
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(), size,
                            nullptr, nullptr) != size)
        return std::nullopt;
    return out;
}

std::wstring wideFromUtf8(std::string_view text) {
    if (text.empty()) return std::wstring();
    const int length = static_cast<int>(text.size());
    // Without the strict flag, invalid bytes become replacement characters instead of an error.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
    return out;
}

std::vector<std::string> entryPointArgumentsFrom(const wchar_t* commandLine) {
    int count = 0;
    std::unique_ptr<LPWSTR, decltype(&LocalFree)> split(CommandLineToArgvW(commandLine, &count),
                                                        &LocalFree);
    std::vector<std::string> arguments;
    if (!split) return arguments;
    // Item 0 is the program name: host.exe a b gives count 3 and the arguments a and b.
    for (int i = 1; i < count; ++i) {
        arguments.push_back(utf8FromWide(split.get()[i]).value_or(std::string()));
    }
    return arguments;
}

}  // namespace vellumby::host
