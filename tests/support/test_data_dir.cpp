#include "support/test_data_dir.h"

namespace vellumby::test {

// The only file that knows the source tree's absolute path: every other test file compiles to
// the same object in any checkout, so a fresh clone reuses the compiler cache.
QString testDataDir() { return QStringLiteral(VELLUMBY_TEST_DATA_DIR); }

}  // namespace vellumby::test
