#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QTest>
#include <QWidget>
#include <memory>
#include <vector>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"

namespace vellumby::test {

// The application's font at `pixels` while it lives (a user's larger text), then the font before.
class ScopedFontPixels {
public:
    explicit ScopedFontPixels(int pixels) : before_(QApplication::font()) {
        QFont font = before_;
        font.setPixelSize(pixels);
        QApplication::setFont(font);
    }
    ~ScopedFontPixels() { QApplication::setFont(before_); }
    ScopedFontPixels(const ScopedFontPixels&) = delete;
    ScopedFontPixels& operator=(const ScopedFontPixels&) = delete;

private:
    QFont before_;
};

// A language, a window width and a font size at which a screen is checked.
struct ScreenLook {
    const char* locale;
    int width;
    int fontPixels;
};

// A screen walked whole: both languages at 390 px with both fonts, and a spread of the rest.
inline constexpr ScreenLook kScreenLooks[] = {
    {"en", 390, 14}, {"ru", 390, 14},  {"en", 390, 20},  {"ru", 390, 20},  {"en", 760, 14},
    {"ru", 760, 20}, {"en", 1280, 14}, {"ru", 1280, 14}, {"en", 1280, 20}, {"ru", 1280, 20}};

// The screen looks and, beyond them, a 320 pixel window in both languages and at both fonts:
// the narrowest phone a step must fit without scrolling sideways.
inline std::vector<ScreenLook> screenLooksDownTo320() {
    std::vector<ScreenLook> looks(std::begin(kScreenLooks), std::end(kScreenLooks));
    looks.push_back({"en", 320, 20});
    looks.push_back({"ru", 320, 20});
    looks.push_back({"ru", 320, 14});
    return looks;
}

// The texts in `look`'s language and the application's font at its size while it lives (the
// font before comes back after); a failure meanwhile names the look.
class ScopedScreenLook {
public:
    explicit ScopedScreenLook(const ScreenLook& look)
        : trace_(__FILE__, __LINE__,
                 testing::Message() << look.locale << " " << look.width << " " << look.fontPixels),
          font_(look.fontPixels) {
        translations().setLocale(QString::fromLatin1(look.locale));
    }
    ScopedScreenLook(const ScopedScreenLook&) = delete;
    ScopedScreenLook& operator=(const ScopedScreenLook&) = delete;

private:
    testing::ScopedTrace trace_;
    ScopedFontPixels font_;
};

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
