#pragma once

#include <functional>

class QWidget;

namespace vellumby {

// Runs `action` once, from the event loop right after the next paint of any widget of
// `window` (the frame is then drawn). Nothing runs when the window goes first.
void afterNextFrame(QWidget* window, std::function<void()> action);

}  // namespace vellumby
