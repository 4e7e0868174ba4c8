#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

namespace vellumby {

// An object that lives on the calling thread, used to hand work back to that thread's
// event loop (coroutine resumption, live-query results).
QObject* currentThreadContext();

// Queues `fn` to run on the thread that owns `context`, from its event loop.
void postToContext(QObject* context, std::function<void()> fn);

}  // namespace vellumby
