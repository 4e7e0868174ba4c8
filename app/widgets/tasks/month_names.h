#pragma once

#include <QString>

namespace vellumby {

// The translated name of `month` (1 to 12) as the task views write it in headings.
QString translatedMonthName(int month);

}  // namespace vellumby
