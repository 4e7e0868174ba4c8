#include "platform/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <QFile>
#include <QFontDatabase>
#include <future>
#include <mutex>

namespace vellumby {

namespace {

// The reading of the configuration on its own thread, while it runs or until it is waited for.
std::mutex systemFontsReadingLock;
std::future<void> systemFontsReading;
bool systemFontsReadingStarted = false;

// A font file the system has (its default sans-serif face), or nothing.
QString systemFontFile() {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!pattern) return {};
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    QString path;
    FcChar8* file = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        path = QFile::decodeName(reinterpret_cast<const char*>(file));
    if (match) FcPatternDestroy(match);
    return path;
}

}  // namespace

void startReadingSystemFonts() {
    const std::lock_guard<std::mutex> lock(systemFontsReadingLock);
    if (systemFontsReadingStarted) return;
    systemFontsReadingStarted = true;
    // Fontconfig keeps the configuration for the whole process; Qt's font list is made from it.
    systemFontsReading = std::async(std::launch::async, [] { FcInit(); });
}

void awaitSystemFonts() {
    std::future<void> reading;
    {
        const std::lock_guard<std::mutex> lock(systemFontsReadingLock);
        reading = std::move(systemFontsReading);
    }
    if (reading.valid()) reading.wait();
}

void rereadSystemFonts() {
    // A first reading still under way ends before the configuration is read anew.
    awaitSystemFonts();
    // Fontconfig reads its configuration and font folders anew.
    FcInitReinitialize();
    // Qt has no call that reads the font list again; a change of its application fonts drops
    // its list and caches, which it then builds from the system's fonts anew. A system font
    // added and taken back at once is such a change.
    const int added = QFontDatabase::addApplicationFont(systemFontFile());
    if (added >= 0) QFontDatabase::removeApplicationFont(added);
}

}  // namespace vellumby
