/*
 * Shows queued messages one at a time in a bar at the bottom of a window. A request finds or makes
 * the window's host and joins its queue; showNext takes the front message, fills the widgets and
 * starts the timer. The timer and the action button both end in dismiss, which hides the bar and
 * calls showNext while messages wait. The flag showing_ decides whether an arriving message shows
 * at once.
 */
#include "widgets/snack_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "widgets/buttons.h"

namespace vellumby {

namespace {

const QString kHostName = QStringLiteral("snack-bar-host");
constexpr int kMaxWidth = 600;
constexpr int kSnackMargin = 16;
// The dynamic property of a widget the bar keeps clear of.
constexpr char kKeptClearProperty[] = "keptClearOfSnackBar";

}  // namespace

SnackBarHost* SnackBarHost::of(QWidget* context) {
    QWidget* window = context->window();
    // The search goes by the object name the constructor sets and looks at direct children only,
    // so the host of a dialog nested under this window is not taken for the window's own.
    if (auto* host = window->findChild<SnackBarHost*>(kHostName, Qt::FindDirectChildrenOnly)) {
        return host;
    }
    return new SnackBarHost(window);
}

SnackBarHost::SnackBarHost(QWidget* context)
    : WindowOverlay(context),
      bar_(new QFrame(this)),
      text_(new QLabel(bar_)),
      action_(makeButton(ButtonStyle::text, QString(), bar_)),
      timer_(new QTimer(this)) {
    setObjectName(kHostName);
    bar_->setObjectName(QStringLiteral("snack-bar"));
    text_->setObjectName(QStringLiteral("snack-bar-text"));
    text_->setWordWrap(true);
    action_->setObjectName(QStringLiteral("snack-bar-action"));
    action_->setFocusPolicy(Qt::NoFocus);
    auto* hostLayout = new QHBoxLayout(this);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->addWidget(bar_);
    // The action stands beside the text, or under it in a bar too narrow for both (see placeIn).
    auto* layout = new QBoxLayout(QBoxLayout::LeftToRight, bar_);
    layout->setContentsMargins(16, 6, 8, 6);
    layout->setSpacing(8);
    layout->addWidget(text_, 1);
    layout->addWidget(action_);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &SnackBarHost::dismiss);
    connect(action_, &QPushButton::clicked, this, [this] {
        // Copied first because dismiss clears currentAction_ and, with a message waiting, already
        // stores that next message's action there.
        const std::function<void()> action = currentAction_;
        dismiss();
        if (action) action();
    });
    hide();
}

void SnackBarHost::enqueue(SnackBarMessage message) {
    queue_.push_back(std::move(message));
    if (!showing_) showNext();
}

void SnackBarHost::dismiss() {
    if (!showing_) return;
    timer_->stop();
    showing_ = false;
    currentAction_ = nullptr;
    hide();
    if (!queue_.empty()) showNext();
}

// The label keeps its last text after dismiss, so showing_ has to decide.
QString SnackBarHost::currentText() const { return showing_ ? text_->text() : QString(); }

void SnackBarHost::showNext() {
    // The queue must not be empty here: enqueue has just added a message, and dismiss checks.
    SnackBarMessage message = std::move(queue_.front());
    queue_.pop_front();
    showing_ = true;
    text_->setText(message.text);
    key_ = message.key;
    bar_->setProperty("error", message.error);
    // A changed dynamic property does not restyle a widget by itself; polishing again makes style
    // sheet rules on "error" take effect.
    bar_->style()->unpolish(bar_);
    bar_->style()->polish(bar_);
    action_->setText(message.actionLabel);
    action_->setVisible(!message.actionLabel.isEmpty());
    currentAction_ = std::move(message.action);
    show();
    place();
    raise();
    timer_->start(message.durationMs);
}

void SnackBarHost::placeIn(const QRect& area) {
    const int width = qMin(area.width() - 2 * kSnackMargin, kMaxWidth);
    // A long text wraps into a tall column beside the action in a narrow bar, taller than a low
    // window: the action goes under the text, at its end, where that makes the bar lower.
    auto* barLayout = static_cast<QBoxLayout*>(bar_->layout());
    const QMargins margins = barLayout->contentsMargins();
    const int inside = width - margins.left() - margins.right();
    const QSize action = action_->sizeHint();
    // Compares the bar's height both ways. With texts 160 high at full width and 240 beside a 32
    // high action, under gives 160 + 8 + 32 = 200, less than 240, so the action moves down.
    const bool under =
        action_->isVisibleTo(this) &&
        text_->heightForWidth(inside) + barLayout->spacing() + action.height() <
            qMax(text_->heightForWidth(inside - barLayout->spacing() - action.width()),
                 action.height());
    const auto direction = under ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (barLayout->direction() != direction) {
        barLayout->setDirection(direction);
        barLayout->setAlignment(action_, under ? Qt::AlignRight : Qt::Alignment());
        layout()->invalidate();
    }
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                     : layout()->totalSizeHint().height();
    // QRect::bottom() is the last row inside, hence the + 1: in an area of rows 0 to 799 a bar 48
    // high starts at 736 and ends at 783, leaving 16 free.
    QRect bar(area.left() + (area.width() - width) / 2, area.bottom() - kSnackMargin - height + 1,
              width, height);
    // A shown widget the bar would cover keeps taking clicks: the bar stands above it.
    const QList<QWidget*> children = parentWidget()->findChildren<QWidget*>();
    // Rising above one widget can bring the bar onto another already checked, so passes repeat
    // until one moves nothing. Each move goes upwards, so the loop ends.
    for (bool moved = true; moved;) {
        moved = false;
        for (const QWidget* child : children) {
            if (!child->property(kKeptClearProperty).toBool() || !child->isVisible()) continue;
            const QRect kept(child->mapTo(parentWidget(), QPoint(0, 0)), child->size());
            if (!kept.intersects(bar)) continue;
            bar.moveBottom(kept.top() - kSnackMargin / 2);
            moved = true;
        }
    }
    setGeometry(bar);
}

void keepClearOfSnackBar(QWidget* widget) { widget->setProperty(kKeptClearProperty, true); }

void showSnackBar(QWidget* context, SnackBarMessage message) {
    SnackBarHost::of(context)->enqueue(std::move(message));
}

}  // namespace vellumby
