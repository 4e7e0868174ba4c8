#include "support/log_capture.h"

#include <QMutex>
#include <QtGlobal>

namespace vellumby::test {

namespace {
QMutex mutex;
QString capturedCategory;
QStringList captured;
QtMessageHandler previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        QMutexLocker lock(&mutex);
        if (context.category && capturedCategory == QLatin1String(context.category)) {
            captured << message;
            return;
        }
    }
    if (previous) previous(type, context, message);
}
}  // namespace

LogCapture::LogCapture(QString category) : category_(std::move(category)) {
    QMutexLocker lock(&mutex);
    capturedCategory = category_;
    captured.clear();
    previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous);
    QMutexLocker lock(&mutex);
    capturedCategory.clear();
    captured.clear();
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&mutex);
    return captured;
}

void LogCapture::clear() {
    QMutexLocker lock(&mutex);
    captured.clear();
}

}  // namespace vellumby::test
