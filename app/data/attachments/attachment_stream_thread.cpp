#include "data/attachments/attachment_stream_thread.h"

#include <QCoreApplication>
#include <QThread>

namespace vellumby::attachment_stream {

namespace {

struct StreamThread {
    QThread* thread = nullptr;
    QObject* context = nullptr;
};

StreamThread& streamThread() {
    // Made once and kept for the process's life, like the other process-wide pools; its event
    // loop ends with the application object (objects deleted later on it are then deleted).
    static StreamThread made = [] {
        StreamThread stream;
        stream.thread = new QThread;
        stream.thread->setObjectName(QStringLiteral("attachment-stream"));
        stream.context = new QObject;
        stream.context->moveToThread(stream.thread);
        stream.thread->start();
        qAddPostRoutine([] {
            QThread* thread = streamThread().thread;
            thread->quit();
            thread->wait();
        });
        return stream;
    }();
    return made;
}

}  // namespace

QObject* context() { return streamThread().context; }

bool isCurrent() { return QThread::currentThread() == streamThread().thread; }

}  // namespace vellumby::attachment_stream
