/*
 * Checks a UUID in one pass: the length first, then each character by its position, stopping at
 * the first that does not fit.
 */
#include "utils/canonical_uuid.h"

namespace vellumby {

namespace {

// Gives -1 for a character not allowed under `letters`, such as 'A' when only lower case is
// accepted.
int hexValue(char16_t c, UuidLetters letters) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (letters == UuidLetters::eitherCase && c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

bool isCanonicalUuid(const QString& text, UuidLetters letters) {
    if (text.size() != 36) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return false;
            continue;
        }
        const int value = hexValue(c, letters);
        if (value < 0) return false;
        // The version digit and the variant digit.
        if (i == 14 && (value < 1 || value > 8)) return false;
        // 8, 9, a and b have the values 8 to 11.
        if (i == 19 && (value < 8 || value > 11)) return false;
    }
    return true;
}

}  // namespace vellumby
