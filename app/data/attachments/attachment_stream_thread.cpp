#include "data/attachments/attachment_stream_thread.h"

#include <QThread>

namespace vellumby::attachment_stream {

QObject* context() {
    // Kept for the process's life, like the threads of the other process-wide pools.
    static QObject* made = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("attachment-stream"));
        auto* object = new QObject;
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    return made;
}

}  // namespace vellumby::attachment_stream
