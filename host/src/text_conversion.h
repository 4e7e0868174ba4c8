#pragma once

// UTF-16 (the system's wide text) to UTF-8 and back, and the program's arguments.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumby::host {

// Strict: invalid UTF-16 (an unpaired surrogate) gives nothing.
std::optional<std::string> utf8FromWide(std::wstring_view text);
std::wstring wideFromUtf8(std::string_view text);

// The arguments after the program name of a command line, split by the system's rules, each
// in UTF-8; an argument that is not valid UTF-16 becomes an empty text. A command line that
// cannot be split gives no arguments.
std::vector<std::string> entryPointArgumentsFrom(const wchar_t* commandLine);

}  // namespace vellumby::host
