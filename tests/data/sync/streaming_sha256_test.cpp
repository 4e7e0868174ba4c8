/*
 * Checks that chunks hash like the joined bytes, and that after result() adding data throws
 * StateError until reset().
 */
#include "data/sync/streaming_sha256.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "utils/errors.h"

using namespace vellumby;

TEST(StreamingSha256, ChunksMakeOneDigestAndAFinishedDigestTakesNoMoreData) {
    StreamingSha256 digest;
    digest.addData(QByteArray("a"));
    digest.addData(QByteArray("bc"));
    EXPECT_EQ(digest.result().toHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_THROW(digest.addData(QByteArray("d")), StateError);
    digest.reset();
    // The same digest again shows that reset() kept nothing of the first message.
    digest.addData(QByteArray("abc"));
    EXPECT_EQ(digest.result().toHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
