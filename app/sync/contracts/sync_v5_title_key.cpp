/*
 * Turns a human-entered name into its comparison key by passing the text through ICU normalisation
 * and case folding, a filter for ignorable characters, a second normalisation and a white space
 * pass. The order matters, because each step can produce input for the next. ICU failures raise
 * StateError, and a name with nothing left raises FormatError.
 */
#include "sync/contracts/sync_v5_title_key.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include "utils/errors.h"
#include "utils/format_error.h"

namespace vellumby {

namespace {

// The fixed Default_Ignorable_Code_Point set of title keys. It is kept here rather than
// read from the Unicode data so that a newer data version cannot change existing keys.
bool isDroppedIgnorable(UChar32 c) {
    return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 ||
           c == 0x17B5 || (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 ||
           (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
           (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// The fixed White_Space set of title keys.
bool isKeyWhiteSpace(UChar32 c) {
    // The run from 0x2000 stops at 0x200A because 0x200B, the zero width space, is dropped as
    // ignorable and separates nothing.
    return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

void checkIcu(UErrorCode status, const char* step) {
    if (U_FAILURE(status)) {
        // ICU reports through a status value, which is turned into an exception here.
        throw StateError(QStringLiteral("Unicode %1 failed: %2")
                             .arg(QLatin1String(step), QLatin1String(u_errorName(status))));
    }
}

icu::UnicodeString nfkc(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
    checkIcu(status, "NFKC data");
    icu::UnicodeString result = normalizer->normalize(text, status);
    checkIcu(status, "NFKC normalisation");
    return result;
}

}  // namespace

QString normalizeSyncV5TitleKey(const QString& text) {
    icu::UnicodeString value(reinterpret_cast<const char16_t*>(text.utf16()),
                             static_cast<int32_t>(text.size()));

    value = nfkc(value);
    // Full case folding (status C and F); unpaired surrogates pass unchanged.
    value.foldCase(U_FOLD_CASE_DEFAULT);

    icu::UnicodeString kept;
    for (int32_t i = 0; i < value.length();) {
        const UChar32 c = value.char32At(i);
        if (!isDroppedIgnorable(c)) kept.append(c);
        i += U16_LENGTH(c);
    }
    // Dropping characters can bring a letter and a combining mark together: "e", U+200B, U+0301
    // becomes "e", U+0301 and must now compose to "é".
    value = nfkc(kept);

    QString key;
    key.reserve(value.length());
    bool pendingSpace = false;
    for (int32_t i = 0; i < value.length();) {
        const UChar32 c = value.char32At(i);
        i += U16_LENGTH(c);
        if (isKeyWhiteSpace(c)) {
            // A space is only remembered here and written before the next visible character, so
            // leading and trailing runs vanish: "  My \t Page " gives "my page".
            pendingSpace = !key.isEmpty();
            continue;
        }
        if (pendingSpace) key.append(QLatin1Char(' '));
        pendingSpace = false;
        if (U_IS_BMP(c)) {
            key.append(QChar(static_cast<char16_t>(c)));
        } else {
            // Characters above U+FFFF take two UTF-16 units.
            key.append(QChar(static_cast<char16_t>(U16_LEAD(c))));
            key.append(QChar(static_cast<char16_t>(U16_TRAIL(c))));
        }
    }
    if (key.isEmpty())
        throw FormatError(QStringLiteral("title must not normalize to an empty key"));
    return key;
}

}  // namespace vellumby
