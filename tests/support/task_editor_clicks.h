#pragma once

#include <gtest/gtest.h>

#include <QTime>

namespace vellumby {
class CreateTaskDialog;
}

namespace vellumby::test {

// Sets the task editor's time as the user does: a click on its time row, "Choose time" in the
// time sheet, the hours and then the minutes with the arrow keys, and OK.
::testing::AssertionResult chooseEditorTime(CreateTaskDialog* editor, QTime time);

}  // namespace vellumby::test
