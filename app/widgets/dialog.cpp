#include "widgets/dialog.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app/theme.h"

namespace vellumby {

namespace {

constexpr int kMaxCardWidth = 560;
// The card is at least this wide where the window allows.
constexpr int kPreferredCardWidth = 360;
constexpr int kMargin = 24;

}  // namespace

Dialog::Dialog(QWidget* context, const QString& title)
    : QDialog(context ? context->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint),
      card_(new ModalCard(QStringLiteral("dialog"), title, this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    card_->setMaximumWidth(kMaxCardWidth);
    card_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->addStretch(1);
    layout->addWidget(card_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(card_, &ModalCard::answered, this, &Dialog::finish);
    if (parentWidget()) parentWidget()->installEventFilter(this);
}

Dialog::~Dialog() { result_.deliver(QVariant()); }

void Dialog::finish(QVariant value) {
    result_.deliver(std::move(value));
    QDialog::done(QDialog::Accepted);
}

void Dialog::done(int code) {
    // Every other way of closing answers with no value.
    result_.deliver(QVariant());
    QDialog::done(code);
}

QCoro::Task<QVariant> Dialog::run() {
    QPointer<Dialog> self(this);
    const PendingResult result = result_;
    followWindow();
    open();
    const QVariant value = co_await result.wait();
    if (self) self->deleteLater();
    co_return value;
}

void Dialog::followWindow() {
    if (parentWidget()) {
        setGeometry(parentWidget()->geometry());
    } else {
        resize(kMaxCardWidth + 2 * kMargin, 400);
    }
    card_->setMinimumWidth(qMin(kPreferredCardWidth, width() - 2 * kMargin));
}

bool Dialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        followWindow();
    }
    return QDialog::eventFilter(watched, event);
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QPushButton* button = card_->defaultButton();
        if (button && button->isEnabled() && button->isVisible()) button->click();
        event->accept();
        return;
    }
    // Esc rejects, unless the dialog must be answered.
    if (event->key() == Qt::Key_Escape && !escapeCloses_) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Dialog::mousePressEvent(QMouseEvent* event) {
    if (dismissible_ && !card_->geometry().contains(event->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

void Dialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(theme::kScrim));
}

}  // namespace vellumby
