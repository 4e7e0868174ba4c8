#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>

class QPushButton;

namespace vellumby {

class DevicePreferences;
class PageIndicator;
class PageView;

// The introduction shown once, on the first run: three pages (knowledge base, tasks,
// assistant), each an image, a title and a description, that the user swipes or steps
// through. "onboarding-skip" finishes at once; "onboarding-next" moves on and, on the last
// page, finishes. Finishing calls the completion callback; the page itself stores nothing.
class OnboardingPage : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingPage(std::function<void()> onCompleted, QWidget* parent = nullptr);

    int currentIndex() const;
    PageView* pages() const { return pages_; }

private:
    void render();
    void retranslate();

    std::function<void()> onCompleted_;
    PageView* pages_;
    PageIndicator* indicator_;
    QPushButton* skip_;
    QPushButton* next_;
};

// The preference that records a completed or skipped introduction.
inline const QString kOnboardingCompletedKey = QStringLiteral("onboarding_completed");

// Whether the introduction has been completed or skipped (missing means no).
QCoro::Task<bool> isOnboardingCompleted(std::shared_ptr<DevicePreferences> preferences);
// Records that the introduction has been completed or skipped.
QCoro::Task<void> markOnboardingCompleted(std::shared_ptr<DevicePreferences> preferences);

}  // namespace vellumby
