#pragma once

#include <QString>

namespace vellumby::test {

// The tests/ folder of the source tree (golden files and other fixtures live below it).
QString testDataDir();

}  // namespace vellumby::test
