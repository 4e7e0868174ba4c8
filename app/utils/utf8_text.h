#pragma once

#include <QByteArrayView>
#include <QString>

namespace vellumby {

// The text of UTF-8 bytes taken literally. Stored text and text from outside (the database, a
// server's answer, a JSON value, a file's lines) becomes a QString through this, never through
// QString::fromUtf8 or QString::fromStdString, which drop a U+FEFF at the start of the bytes
// as if it were a byte order mark. Invalid sequences become U+FFFD, as they do there.
QString textFromUtf8(QByteArrayView utf8);

}  // namespace vellumby
