#pragma once

#include <QString>
#include <QStringList>

namespace vellumby::test {

// Captures the lines written under one logging category while it lives. The category writes
// every level meanwhile, whatever the logging rules in force say (QT_LOGGING_RULES may turn it
// off), so that a test of what it writes does not depend on them.
class LogCapture {
public:
    explicit LogCapture(QString category);
    ~LogCapture();
    QStringList lines() const;
    void clear();

private:
    QString category_;
};

}  // namespace vellumby::test
