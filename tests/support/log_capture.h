#pragma once

#include <QString>
#include <QStringList>

namespace vellumby::test {

// Captures the lines written under one logging category while it lives.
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
