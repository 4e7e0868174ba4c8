#include "support/log_capture.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QtGlobal>

namespace vellumby::test {

namespace {
QMutex mutex;
QString capturedCategory;
QStringList captured;
QtMessageHandler previous = nullptr;
QLoggingCategory::CategoryFilter previousFilter = nullptr;

// The rules in force (QT_LOGGING_RULES, a rules file, a test's own rules) decide every category
// but the captured one, which writes every level whatever they say.
void filter(QLoggingCategory* category) {
    if (previousFilter) previousFilter(category);
    QMutexLocker lock(&mutex);
    if (capturedCategory == QLatin1String(category->categoryName())) {
        for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
            category->setEnabled(type, true);
    }
}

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
    lock.unlock();
    previousFilter = QLoggingCategory::installFilter(filter);
}

LogCapture::~LogCapture() {
    // Back to the rules in force for every category (installing a filter applies it to all).
    QLoggingCategory::installFilter(previousFilter);
    previousFilter = nullptr;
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
