#pragma once

#include <QString>

namespace vellumby {

// A token count for the usage panel: "999", "2K" (thousands rounded to a whole number,
// halves up), "2.5M" (millions with one decimal, halves up) from 1,000,000 on.
QString formatTokenCount(qint64 count);

}  // namespace vellumby
