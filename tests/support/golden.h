/*
 * Checks a JSON value against a stored file, or rewrites that file when asked to. Both outcomes
 * come back as an assertion result, so the caller wraps the call in EXPECT_TRUE or ASSERT_TRUE.
 */
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <nlohmann/json.hpp>

#include "support/test_data_dir.h"

namespace vellumby::test {

// Compares `actual` with the JSON file tests/golden/<name>. With VELLUMBY_UPDATE_GOLDEN=1 in
// the environment the file is written instead (review the diff before committing it).
inline ::testing::AssertionResult matchesGolden(const QString& name,
                                                const nlohmann::ordered_json& actual) {
    const QString path = QDir(testDataDir() + QStringLiteral("/golden")).filePath(name);
    const std::string text = actual.dump(2) + "\n";
    // Only the number 1 switches to writing; unset or "true" reads as 0 and compares.
    if (qEnvironmentVariableIntValue("VELLUMBY_UPDATE_GOLDEN") == 1) {
        // Lets `name` contain folders that do not exist yet.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
        file.write(text.data(), qint64(text.size()));
        return ::testing::AssertionSuccess();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ::testing::AssertionFailure() << "missing golden file " << path.toStdString();
    const auto expected = nlohmann::ordered_json::parse(file.readAll().toStdString());
    // Parsed values are compared, so the file's whitespace does not matter, but ordered_json keeps
    // members in sequence, so their order does.
    if (expected == actual) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name.toStdString() << " differs:\nexpected "
                                         << expected.dump(2) << "\nactual " << actual.dump(2);
}

}  // namespace vellumby::test
