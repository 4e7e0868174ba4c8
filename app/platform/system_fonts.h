#pragma once

namespace vellumby {

// Reads the system's fonts again (fonts installed or removed while the app runs), so that the
// next text laid out uses them. Needs the Qt application.
//
// Platform file: app/platform/linux/system_fonts.cpp; a port gives its own.
void rereadSystemFonts();

}  // namespace vellumby
