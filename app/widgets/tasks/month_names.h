#pragma once

#include <QString>

namespace vellumby {

// The translated name of `month` (1 to 12) as the task views write it after a day's number
// ("4 марта").
QString translatedMonthName(int month);

// The name of `month` (1 to 12) on its own, as a heading of the whole month writes it, in the
// current language, with a capital ("Март", "March").
QString standaloneMonthName(int month);

}  // namespace vellumby
