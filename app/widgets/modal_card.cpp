#include "widgets/modal_card.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>

#include "ui/app/theme.h"
#include "widgets/field_scroll_area.h"

namespace vellumby {

namespace {

constexpr int kButtonSpacing = 8;
constexpr int kTitleSpacing = 16;
// The least of a scrolling content that a card held to a short window keeps in view, and in a
// window so short that the card keeps less room above and below its parts.
constexpr int kLeastScrollingHeight = 80;
constexpr int kShortLeastScrollingHeight = 64;
// Above and below the card's parts, and between them, in a usual and in a short window.
constexpr QMargins kCardPadding(0, 24, 0, 20);
constexpr QMargins kShortCardPadding(0, 12, 0, 12);
constexpr int kShortTitleSpacing = 8;
// Inside the card beside its content, and in a narrow window.
constexpr int kCardSideMargin = 24;
constexpr int kNarrowCardSideMargin = 16;

}  // namespace

class CardScrollArea;

// A card's title and content in its scroll area: as wide as the view, never wider (the area
// does not scroll sideways), as the content of a fitted card is as wide as the card.
class CardContent : public QWidget {
public:
    explicit CardContent(const CardScrollArea* area) : area_(area) {}
    // The least height the area gives it: what it needs at the area's whole width when that
    // fits, else at the width left beside the scroll bar. Not the height of every text wrapped
    // at its narrowest: the area would scroll a content that fits (a title that wraps only
    // beside a scroll bar keeps that bar).
    QSize minimumSizeHint() const override;

private:
    const CardScrollArea* area_;
};

// The scroll area of a card's title and content. It asks for the height of its content at the
// width the card measures it at (a wrapped text is taller on a narrower card), and may be held
// to less: it then scrolls. It reports no height for width on purpose: a box layout would keep
// that height as its least and squeeze the buttons instead.
class CardScrollArea : public FieldScrollArea {
public:
    explicit CardScrollArea(QWidget* parent) : FieldScrollArea(parent) {
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameShape(QFrame::NoFrame);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    void setContent(QWidget* content) {
        setWidget(content);
        content->installEventFilter(this);
    }
    void measureAt(int width) {
        if (width == measureWidth_) return;
        measureWidth_ = width;
        updateGeometry();
    }
    QSize sizeHint() const override {
        const QWidget* content = widget();
        if (!content) return {};
        const int width = measureWidth_ > 0 ? measureWidth_ : viewport()->width();
        const int height = content->hasHeightForWidth() ? content->heightForWidth(width)
                                                        : content->sizeHint().height();
        return {content->sizeHint().width(), height};
    }
    QSize minimumSizeHint() const override { return {0, qMin(sizeHint().height(), least_)}; }
    void setLeastHeight(int least) {
        if (least == least_) return;
        least_ = least;
        updateGeometry();
    }
    // The view's size without scroll bars.
    QSize wholeViewportSize() const { return maximumViewportSize(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            decideScrollBar();
        }
        return FieldScrollArea::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent* event) override {
        decideScrollBar();
        FieldScrollArea::resizeEvent(event);
    }

private:
    // The scroll bar shows only when the content is taller than the area at the area's whole
    // width. Qt measures it at the view's width of the moment: a scroll bar shown once (while the
    // card was still being sized) would narrow the text, whose wrapping then needs the bar for
    // good, the text's end scrolled out of a card that has room for all of it.
    void decideScrollBar() {
        const QWidget* content = widget();
        if (!content) return;
        const QSize room = maximumViewportSize();
        const int needed = content->hasHeightForWidth() ? content->heightForWidth(room.width())
                                                        : content->sizeHint().height();
        const Qt::ScrollBarPolicy policy =
            needed <= room.height() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
        if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
    }

    int measureWidth_ = 0;
    int least_ = kLeastScrollingHeight;
};

QSize CardContent::minimumSizeHint() const {
    if (!hasHeightForWidth()) return {0, QWidget::minimumSizeHint().height()};
    const QSize whole = area_->wholeViewportSize();
    const int height = heightForWidth(whole.width());
    if (height <= whole.height()) return {0, height};
    return {0, heightForWidth(whole.width() - area_->verticalScrollBar()->sizeHint().width())};
}

ModalCard::ModalCard(const QString& variant, const QString& title, QWidget* parent, Content content)
    : QFrame(parent),
      title_(new QLabel(title, this)),
      titleRow_(new QHBoxLayout()),
      body_(new QVBoxLayout()),
      buttons_(new QHBoxLayout()) {
    setProperty("variant", variant);
    setAutoFillBackground(false);
    title_->setWordWrap(true);
    title_->setVisible(!title.isEmpty());
    theme::setTextRole(title_, theme::TextRole::headline);
    titleRow_->setSpacing(8);
    titleRow_->addWidget(title_, 1);
    auto* layout = new QVBoxLayout(this);
    // The card's owner sets its size; the content never pushes the card past the window.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->setContentsMargins(kCardSideMargin, kCardPadding.top(), kCardSideMargin,
                               kCardPadding.bottom());
    layout->setSpacing(kTitleSpacing);
    body_->setSpacing(12);
    if (content == Content::scrolling) {
        scroll_ = new CardScrollArea(this);
        auto* inner = new CardContent(scroll_);
        auto* column = new QVBoxLayout(inner);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(kTitleSpacing);
        column->addLayout(titleRow_);
        column->addLayout(body_, 1);
        scroll_->setContent(inner);
        layout->addWidget(scroll_, 1);
    } else {
        layout->addLayout(titleRow_);
        layout->addLayout(body_, 1);
    }
    buttons_->setSpacing(kButtonSpacing);
    buttons_->addStretch(1);
    layout->addLayout(buttons_);
}

FieldScrollArea* ModalCard::scrollArea() const { return scroll_; }

void ModalCard::setTitle(const QString& title) {
    title_->setText(title);
    title_->setVisible(!title.isEmpty());
}

void ModalCard::addTitleAction(QWidget* action) {
    action->setParent(title_->parentWidget());
    titleRow_->addWidget(action, 0, Qt::AlignTop);
}

QPushButton* ModalCard::addButton(const QString& text, QVariant value, ButtonStyle style,
                                  bool isDefault) {
    QPushButton* button = makeWrappingButton(style, text, this);
    button->setAutoDefault(false);
    button->setDefault(isDefault);
    buttons_->addWidget(button);
    connect(button, &QPushButton::clicked, this,
            [this, value = std::move(value)] { emit answered(value); });
    return button;
}

QPushButton* ModalCard::defaultButton() const {
    // A button of the content stands in the scroll area's content in a scrolling card.
    for (const QWidget* holder :
         {static_cast<const QWidget*>(this),
          scroll_ ? static_cast<const QWidget*>(scroll_->widget()) : nullptr}) {
        if (!holder) continue;
        for (QPushButton* button : holder->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
            if (button->isDefault()) return button;
        }
    }
    return nullptr;
}

bool ModalCard::isAnswerButton(const QWidget* widget) const {
    return widget && buttons_->indexOf(widget) >= 0;
}

bool ModalCard::isTitleAction(const QWidget* widget) const {
    return widget && widget != title_ && titleRow_->indexOf(widget) >= 0;
}

int ModalCard::buttonRowWidth() const {
    const QMargins margins = layout()->contentsMargins();
    int row = 0;
    int count = 0;
    for (int i = 0; i < buttons_->count(); ++i) {
        QWidget* button = buttons_->itemAt(i)->widget();
        if (!button || button->isHidden()) continue;
        row += button->sizeHint().width();
        ++count;
    }
    // The card's own border lies outside its layout's margins.
    const int border = width() - contentsRect().width();
    return border + margins.left() + row + qMax(0, count - 1) * kButtonSpacing + margins.right();
}

void ModalCard::arrangeButtons(int width) {
    const QBoxLayout::Direction direction =
        buttonRowWidth() <= width ? QBoxLayout::LeftToRight : QBoxLayout::BottomToTop;
    buttons_->setDirection(direction);
    // Tab goes through the buttons in the order they are shown: along the row, or from the top
    // down once they stand one above the other (the last added on top).
    QList<QWidget*> shown;
    for (int i = 0; i < buttons_->count(); ++i) {
        if (QWidget* button = buttons_->itemAt(i)->widget()) shown.append(button);
    }
    if (direction == QBoxLayout::BottomToTop) std::reverse(shown.begin(), shown.end());
    for (qsizetype i = 1; i < shown.size(); ++i) QWidget::setTabOrder(shown[i - 1], shown[i]);
}

int ModalCard::sideMargin(bool narrow) { return narrow ? kNarrowCardSideMargin : kCardSideMargin; }

void ModalCard::setNarrow(bool narrow) {
    const int side = sideMargin(narrow);
    QLayout* card = layout();
    const QMargins margins = card->contentsMargins();
    if (margins.left() == side) return;
    card->setContentsMargins(side, margins.top(), side, margins.bottom());
}

void ModalCard::setShort(bool isShort) {
    QLayout* card = layout();
    const QMargins padding = isShort ? kShortCardPadding : kCardPadding;
    const QMargins margins = card->contentsMargins();
    if (margins.top() != padding.top() || margins.bottom() != padding.bottom())
        card->setContentsMargins(margins.left(), padding.top(), margins.right(), padding.bottom());
    card->setSpacing(isShort ? kShortTitleSpacing : kTitleSpacing);
    if (scroll_)
        scroll_->setLeastHeight(isShort ? kShortLeastScrollingHeight : kLeastScrollingHeight);
}

int ModalCard::naturalWidth() const {
    // The buttons' row counts at its full width even while they stand one above the other.
    return qMax(layout()->totalSizeHint().width(), buttonRowWidth());
}

int ModalCard::heightFor(int width) {
    arrangeButtons(width);
    QLayout* card = layout();
    if (scroll_) {
        const QMargins margins = card->contentsMargins();
        scroll_->measureAt(width - margins.left() - margins.right());
        card->invalidate();
    }
    return card->hasHeightForWidth() ? card->totalHeightForWidth(width)
                                     : card->totalSizeHint().height();
}

void ModalCard::resizeEvent(QResizeEvent* event) {
    arrangeButtons(event->size().width());
    QFrame::resizeEvent(event);
}

}  // namespace vellumby
