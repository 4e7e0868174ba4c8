#pragma once

#include <functional>

class QAbstractScrollArea;
class QObject;

namespace vellumby {

// For a list built a batch at a time: calls `grow` (on `context`) once the event loop runs again
// after the area's view moved or its range changed, however many such changes came in between,
// so that no layout is changed inside another.
void growWhenScrolled(QAbstractScrollArea* area, QObject* context, std::function<void()> grow);

}  // namespace vellumby
