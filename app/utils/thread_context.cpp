/*
 * Keeps one QObject per thread, made on first request and destroyed when the thread ends, as a
 * target for calls queued onto that thread.
 */
#include "utils/thread_context.h"

#include <QMetaObject>
#include <memory>

namespace vellumby {

QObject* currentThreadContext() {
    thread_local std::unique_ptr<QObject> context = std::make_unique<QObject>();
    return context.get();
}

void postToContext(QObject* context, std::function<void()> fn) {
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

}  // namespace vellumby
