#include "data/attachments/attachment_stream_thread.h"

#include <QThread>

namespace vellumby::attachment_stream {

QObject* context() {
    // Both kept for the process's life, like the threads of the other process-wide pools.
    static QThread* const thread = [] {
        auto* made = new QThread;
        made->setObjectName(QStringLiteral("attachment-stream"));
        made->start();
        return made;
    }();
    static QObject* const object = [] {
        auto* made = new QObject;
        made->moveToThread(thread);
        return made;
    }();
    return object;
}

}  // namespace vellumby::attachment_stream
