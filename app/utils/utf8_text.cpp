#include "utils/utf8_text.h"

#include <QStringDecoder>

namespace vellumby {

QString textFromUtf8(QByteArrayView utf8) {
    // Only bytes that start with U+FEFF are read differently.
    if (!utf8.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(utf8);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

}  // namespace vellumby
