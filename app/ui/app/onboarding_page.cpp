/*
 * Builds a swipeable introduction from a constant table of pages and reports its end through a
 * callback. The constructor creates labels and buttons without text; `retranslate` fills them and
 * ends in `render`, which sets what depends on the current page: the text of the next button and
 * the indicator. A page change runs `render` alone, a locale change runs `retranslate`. The two
 * coroutines at the end read and write the completion flag, which the widget itself leaves to its
 * host.
 */
#include "ui/app/onboarding_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>

#include "data/preferences/device_preferences.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/buttons.h"
#include "widgets/page_view.h"

namespace vellumby {

namespace {

struct IntroductionPage {
    const char* image;
    const char* titleKey;
    const char* descriptionKey;
};

// The order here is the order on screen. `retranslate` pairs entry and page by index, and the size
// decides both the indicator's count and which page finishes, so a new entry needs no other change
// in this file.
constexpr std::array<IntroductionPage, 3> kPages = {{
    {":/assets/onboarding/knowledge_base.png", "onboarding.knowledge_base.title",
     "onboarding.knowledge_base.description"},
    {":/assets/onboarding/tasks.png", "onboarding.tasks.title", "onboarding.tasks.description"},
    {":/assets/onboarding/ai_chat.png", "onboarding.ai_chat.title",
     "onboarding.ai_chat.description"},
}};

constexpr int kImageRadius = 24;
constexpr int kMaxContentWidth = 560;

// An image as wide as its place (as tall as its proportions want, less when the place is
// short), centred, with rounded corners.
class RoundedImage : public QWidget {
public:
    RoundedImage(const QString& path, QWidget* parent) : QWidget(parent), image_(path) {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setMinimumHeight(120);
    }

    // Without a loaded image there are no proportions to keep, so the widget gives up the
    // width-dependent height.
    bool hasHeightForWidth() const override { return !image_.isNull(); }
    int heightForWidth(int width) const override {
        // Multiplies before dividing to keep precision in integers: an image of 1200 by 900 at
        // width 480 gives 480 * 900 / 1200 = 360. The null check also keeps the divisor from being
        // zero.
        return image_.isNull() ? 0 : width * image_.height() / image_.width();
    }
    QSize sizeHint() const override { return QSize(480, heightForWidth(480)); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        // The picture may be smaller than the widget. An image of 1200 by 900 in a widget of 480
        // by 200 is drawn 266 by 200, starting 107 from the left.
        const QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2),
                           size);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        // The clip follows the drawn picture, not the widget, so the corners stay rounded when
        // empty space is left around it.
        clip.addRoundedRect(target, kImageRadius, kImageRadius);
        painter.setClipPath(clip);
        painter.drawPixmap(target, image_);
    }

private:
    QPixmap image_;
};

}  // namespace

OnboardingPage::OnboardingPage(std::function<void()> onCompleted, QWidget* parent)
    : QWidget(parent),
      onCompleted_(std::move(onCompleted)),
      pages_(new PageView(this)),
      indicator_(new PageIndicator(int(kPages.size()), this)),
      skip_(makeButton(ButtonStyle::text, QString(), this)),
      next_(makeButton(ButtonStyle::filled, QString(), this)) {
    setObjectName(QStringLiteral("onboarding"));
    setAutoFillBackground(true);
    skip_->setObjectName(QStringLiteral("onboarding-skip"));
    next_->setObjectName(QStringLiteral("onboarding-next"));
    pages_->setObjectName(QStringLiteral("onboarding-pages"));
    next_->setMinimumHeight(48);

    for (const IntroductionPage& page : kPages) {
        auto* view = new QWidget();
        auto* image = new RoundedImage(QString::fromLatin1(page.image), view);
        auto* title = new QLabel(view);
        title->setObjectName(QStringLiteral("onboarding-title"));
        title->setAlignment(Qt::AlignCenter);
        title->setWordWrap(true);
        theme::setTextRole(title, theme::TextRole::display);
        auto* description = new QLabel(view);
        description->setObjectName(QStringLiteral("onboarding-description"));
        description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        description->setWordWrap(true);
        theme::setTextRole(description, theme::TextRole::secondary);
        auto* column = new QVBoxLayout(view);
        column->setContentsMargins(24, 8, 24, 8);
        column->setSpacing(16);
        // This stretch and its twin at the end share the spare height equally, which centres the
        // image and texts vertically.
        column->addStretch(1);
        column->addWidget(image);
        column->addSpacing(8);
        column->addWidget(title);
        column->addWidget(description);
        column->addStretch(1);
        pages_->addPage(view);
    }

    auto* top = new QHBoxLayout();
    top->addStretch(1);
    top->addWidget(skip_);
    auto* bottom = new QVBoxLayout();
    bottom->setSpacing(24);
    bottom->addWidget(indicator_, 0, Qt::AlignHCenter);
    bottom->addWidget(next_);
    auto* content = new QWidget(this);
    content->setMaximumWidth(kMaxContentWidth);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(pages_, 1);
    contentLayout->addSpacing(16);
    auto* bottomMargins = new QVBoxLayout();
    bottomMargins->setContentsMargins(24, 0, 24, 0);
    bottomMargins->addLayout(bottom);
    contentLayout->addLayout(bottomMargins);
    // The content takes the width up to its maximum and stays centred beyond it.
    auto* centred = new QHBoxLayout();
    centred->addStretch(1);
    // With stretches of 1, 100 and 1 the content gets about 98 percent of the width until it
    // reaches 560; the outer stretches then share what is left.
    centred->addWidget(content, 100);
    centred->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 24);
    layout->addLayout(top);
    layout->addLayout(centred, 1);

    connect(skip_, &QPushButton::clicked, this, [this] {
        // An empty callback is allowed. Skipping and finishing make the same call, so the host
        // cannot tell them apart.
        if (onCompleted_) onCompleted_();
    });
    connect(next_, &QPushButton::clicked, this, [this] {
        // With three pages the indexes run from 0 to 2, so a click at index 2 finishes and a click
        // at 0 or 1 moves on.
        if (currentIndex() >= int(kPages.size()) - 1) {
            if (onCompleted_) onCompleted_();
        } else {
            pages_->animateToPage(currentIndex() + 1, 300);
        }
    });
    connect(pages_, &PageView::currentIndexChanged, this, &OnboardingPage::render);
    connect(&translations(), &TranslationService::localeChanged, this,
            &OnboardingPage::retranslate);
    // Must come after the loop that adds the pages, because it looks up a page for each table
    // entry.
    retranslate();
    pages_->setFocus();
}

int OnboardingPage::currentIndex() const { return pages_->currentIndex(); }

void OnboardingPage::retranslate() {
    skip_->setText(i18n::tr(QStringLiteral("onboarding.skip")));
    for (size_t index = 0; index < kPages.size(); ++index) {
        QWidget* view = pages_->page(int(index));
        // The object names repeat on every page, so the search starts at the page's own view. The
        // result is used unchecked: the names here must match those given in the constructor.
        view->findChild<QLabel*>(QStringLiteral("onboarding-title"))
            ->setText(i18n::tr(QString::fromLatin1(kPages[index].titleKey)));
        view->findChild<QLabel*>(QStringLiteral("onboarding-description"))
            ->setText(i18n::tr(QString::fromLatin1(kPages[index].descriptionKey)));
    }
    // The text of the next button depends on the locale as well as on the page, so it is set again
    // here.
    render();
}

void OnboardingPage::render() {
    const bool last = currentIndex() >= int(kPages.size()) - 1;
    next_->setText(
        i18n::tr(last ? QStringLiteral("onboarding.start") : QStringLiteral("onboarding.next")));
    indicator_->setCurrentIndex(currentIndex());
}

// The shared pointer is taken by value, so the coroutine's frame keeps the preferences alive while
// the read is pending.
QCoro::Task<bool> isOnboardingCompleted(std::shared_ptr<DevicePreferences> preferences) {
    const std::optional<bool> completed = co_await preferences->readBool(kOnboardingCompletedKey);
    co_return completed.value_or(false);
}

// By value for the same reason: the caller may let go of its pointer before the write ends.
QCoro::Task<void> markOnboardingCompleted(std::shared_ptr<DevicePreferences> preferences) {
    co_await preferences->write(kOnboardingCompletedKey, true);
}

}  // namespace vellumby
