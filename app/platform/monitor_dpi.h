#pragma once

#include <cstdint>

namespace vellumby {

// The DPI of a monitor as the engine interface names it (on Windows an HMONITOR; null: the
// primary monitor); 96 is a scale of 1. Zero when the monitor cannot be told.
//
// Platform file: app/platform/linux/monitor_dpi.cpp; a port gives its own.
std::uint32_t monitorDpi(void* monitor);

}  // namespace vellumby
