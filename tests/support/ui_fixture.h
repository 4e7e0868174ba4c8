#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <memory>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"

namespace vellumby::test {

// Widget tests: the app's theme and the English texts, and a shown top-level window of a
// chosen size to put widgets in.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        theme::apply(*qApp);
        translations().setLocale(QStringLiteral("en"));
    }

    // A fresh window shown at `width` x `height`; it lives until the test ends.
    QWidget* makeWindow(int width = 400, int height = 700) {
        window_ = std::make_unique<QWidget>();
        window_->resize(width, height);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return window_.get();
    }

    std::unique_ptr<QWidget> window_;
};

}  // namespace vellumby::test
