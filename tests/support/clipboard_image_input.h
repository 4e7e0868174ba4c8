#pragma once

#include <memory>

#include "platform/method_channel.h"

namespace vellumby::test {

// The clipboard image channel answered in the test's own process from the application's
// clipboard, by the Linux host's answer (the program answers it through the engine interface).
std::shared_ptr<MethodChannel> clipboardImageChannel();

}  // namespace vellumby::test
