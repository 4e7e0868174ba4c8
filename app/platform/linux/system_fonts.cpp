#include "platform/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <QFile>
#include <QFontDatabase>

namespace vellumby {

namespace {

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

void rereadSystemFonts() {
    // Fontconfig reads its configuration and font folders anew.
    FcInitReinitialize();
    // Qt has no call that reads the font list again; a change of its application fonts drops
    // its list and caches, which it then builds from the system's fonts anew. A system font
    // added and taken back at once is such a change.
    const int added = QFontDatabase::addApplicationFont(systemFontFile());
    if (added >= 0) QFontDatabase::removeApplicationFont(added);
}

}  // namespace vellumby
