#pragma once

#include <optional>
#include <string>

namespace vellumby::test {

// The comparison key of a human-entered name (page titles, category, tag and alias names),
// computed as every client computes it; nothing when the name normalizes to an empty key.
std::optional<std::string> fakeTitleKey(const std::string& text);

}  // namespace vellumby::test
