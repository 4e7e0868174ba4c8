#pragma once

namespace vellumby {

// Reads the system's fonts again (fonts installed or removed while the app runs), so that the
// next text laid out uses them. Needs the Qt application.
//
// Platform file: app/platform/linux/system_fonts.cpp; a port gives its own.
void rereadSystemFonts();

// Reads the system's font configuration on a thread of its own (once per process; later calls do
// nothing). The reading takes milliseconds (the configuration's files, the font folders' caches)
// that the first text laid out would otherwise wait for on the UI thread: the entry points
// start it first of all, and it runs while the Qt application, the window and the scope's
// opening start. Needs nothing of Qt.
void startReadingSystemFonts();

// Waits for the reading started by `startReadingSystemFonts`, at once when none was started or
// it has ended. Called before the first text is laid out, so that the toolkit finds the
// configuration read instead of reading it a second time.
void awaitSystemFonts();

}  // namespace vellumby
