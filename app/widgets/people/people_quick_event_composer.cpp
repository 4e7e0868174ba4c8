/*
 * Lets the user write a dated entry for a person's history, with the submit button laid over the
 * text field. Edits, picked days and new texts all end in render(), which derives every widget's
 * state from the field's text, date_ and submitting_. Submitting passes the trimmed text and day
 * to the config's callback and waits for its answer without blocking the window. Both coroutines
 * may outlive the widget, so they check a guarded pointer after waiting, before touching any
 * member.
 */
#include "widgets/people/people_quick_event_composer.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/people/people_display_rules.h"
#include "widgets/buttons.h"
#include "widgets/date_picker.h"
#include "widgets/material_icon.h"
#include "widgets/spinner.h"
#include "widgets/tasks/growing_text_edit.h"

namespace vellumby {

namespace {

constexpr int kMinLines = 1;
constexpr int kMaxLines = 4;
constexpr int kButtonSize = 36;
const QDate kFirstPickableDay(1900, 1, 1);

}  // namespace

// The text field: grows from one to four lines (the growing field's measure) and keeps room at
// its end for the button, which sits left of the scroll bar while the text scrolls.
class PeopleQuickEventComposer::Field : public GrowingTextEdit {
public:
    explicit Field(QWidget* parent) : GrowingTextEdit(kMinLines, kMaxLines, parent) {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Reserves 36 + 8 = 44 pixels beside the text, so lines wrap before they reach the
        // overlaid button.
        setViewportMargins(0, 0, kButtonSize + 8, 0);
        verticalScrollBar()->installEventFilter(this);
    }

    void place(QWidget* button) {
        button_ = button;
        placeButton();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        GrowingTextEdit::resizeEvent(event);
        placeButton();
    }
    // Watches the scroll bar to place the button again when the bar changes; the event still goes
    // on to the base class, so nothing is swallowed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == verticalScrollBar() &&
            (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
             event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
            placeButton();
        }
        return GrowingTextEdit::eventFilter(watched, event);
    }

private:
    void placeButton() {
        // Resize and scroll bar events can arrive before place() has supplied a button; the
        // QPointer also turns null if the button is deleted first.
        if (!button_) return;
        QScrollBar* bar = verticalScrollBar();
        const int right = bar->isVisible() ? bar->geometry().left() : width();
        button_->move(right - kButtonSize - 6, height() - kButtonSize - 6);
        button_->raise();
    }

    QPointer<QWidget> button_;
};

// The initialisers depend on the members' declaration order: clock_ must be set before date_ reads
// today from it, and field_ and submitButton_ must exist before they become parents.
PeopleQuickEventComposer::PeopleQuickEventComposer(Config config,
                                                   std::shared_ptr<const Clock> clock,
                                                   QWidget* parent)
    : QWidget(parent),
      config_(std::move(config)),
      clock_(std::move(clock)),
      date_(clock_->today()),
      dateButton_(makeWrappingButton(ButtonStyle::text, QString(), this)),
      field_(new Field(this)),
      submitButton_(new QToolButton(field_)),
      spinner_(new Spinner(18, submitButton_)) {
    setObjectName(QStringLiteral("people-quick-event"));
    dateButton_->setObjectName(QStringLiteral("people_quick_event_date"));
    dateButton_->setIcon(
        material_icons::icon(QStringLiteral("calendar_today"), QColor::fromRgba(theme::kPrimary)));
    dateButton_->setStyleSheet(QStringLiteral("padding: 4px 8px;"));
    field_->setObjectName(QStringLiteral("people_quick_event_field"));
    submitButton_->setObjectName(QStringLiteral("people_quick_event_submit"));
    submitButton_->setFixedSize(kButtonSize, kButtonSize);
    submitButton_->setIconSize(QSize(20, 20));
    submitButton_->setCursor(Qt::PointingHandCursor);
    submitButton_->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border-radius: %2px; padding: 0px; }"
                       "QToolButton:disabled { background: %3; }")
            .arg(QColor::fromRgba(theme::kPrimary).name())
            .arg(kButtonSize / 2)
            .arg(QColor::fromRgba(theme::kOutline).name()));
    // Centres the 18 pixel spinner in the button: (36 - 18) / 2 = 9 from the left and top.
    spinner_->move((kButtonSize - 18) / 2, (kButtonSize - 18) / 2);
    spinner_->hide();
    field_->place(submitButton_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The date's label wraps in a narrow window at a large font rather than making the composer
    // wider than the person's page.
    layout->addWidget(dateButton_, 0, Qt::AlignLeft);
    layout->addWidget(field_);

    connect(field_, &QPlainTextEdit::textChanged, this, [this] { render(); });
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on to its end
    // without an owner.
    connect(submitButton_, &QToolButton::clicked, this, [this] { submit(); });
    connect(dateButton_, &QPushButton::clicked, this, [this] { pickDate(); });
    // Also does the first render, so it comes after all the widgets are built.
    setTexts(config_.todayLabel, config_.hint, config_.submitTooltip);
}

void PeopleQuickEventComposer::setTexts(QString todayLabel, QString hint, QString submitTooltip) {
    config_.todayLabel = std::move(todayLabel);
    config_.hint = std::move(hint);
    config_.submitTooltip = std::move(submitTooltip);
    field_->setPlaceholderText(config_.hint);
    submitButton_->setToolTip(config_.submitTooltip);
    submitButton_->setAccessibleName(config_.submitTooltip);
    // The today label reaches the date button only through render().
    render();
}

QString PeopleQuickEventComposer::text() const { return field_->toPlainText(); }

void PeopleQuickEventComposer::render() {
    // Compared with the clock at each render: a day that was today yesterday shows as a full date
    // from the next render on.
    dateButton_->setText(date_ == clock_->today()
                             ? config_.todayLabel
                             : people_display::formatDate(date_, QStringLiteral("yMMMMd")));
    dateButton_->setEnabled(!submitting_);
    field_->setReadOnly(submitting_);
    field_->setEnabled(!submitting_);
    // The same conditions as in submit(), so text of spaces alone leaves the button disabled.
    submitButton_->setEnabled(!submitting_ && !field_->toPlainText().trimmed().isEmpty());
    submitButton_->setIcon(submitting_ ? QIcon()
                                       : material_icons::icon(QStringLiteral("arrow_upward"),
                                                              QColor::fromRgba(theme::kOnPrimary)));
    spinner_->setVisible(submitting_);
}

// submit() itself returns early for blank text or a running submit, so only visibility is checked
// here. isHidden() concerns this widget's own state: a composer inside a hidden parent still
// submits its draft.
QCoro::Task<void> PeopleQuickEventComposer::saveUnsavedText() {
    if (!isHidden()) co_await submit();
}

bool PeopleQuickEventComposer::holdsUnsavedText() const {
    return !isHidden() && !submitting_ && !field_->toPlainText().trimmed().isEmpty();
}

QCoro::Task<void> PeopleQuickEventComposer::submit() {
    const QString text = field_->toPlainText().trimmed();
    if (text.isEmpty() || submitting_ || !config_.submit) co_return;
    QPointer<PeopleQuickEventComposer> self(this);
    // Set before the wait, so that a second call returns at the check above instead of adding the
    // entry twice.
    submitting_ = true;
    render();
    bool added = false;
    try {
        auto submitting = config_.submit(text, date_);
        added = co_await std::move(submitting);
    } catch (...) {
        // The callback reports failures itself; the text stays for another try.
        added = false;
    }
    if (!self) co_return;
    // The field has been disabled since its text was read, so no newer typing is lost. A false
    // answer or an exception keeps the text.
    if (added) field_->clear();
    submitting_ = false;
    render();
}

QCoro::Task<void> PeopleQuickEventComposer::pickDate() {
    QPointer<PeopleQuickEventComposer> self(this);
    // Qualified because the member function of the same name hides the free one.
    auto picking = vellumby::pickDate(this, date_, kFirstPickableDay, clock_->today());
    const std::optional<QDate> picked = co_await std::move(picking);
    // A picker closed without a day leaves date_ as it was.
    if (!self || !picked) co_return;
    date_ = *picked;
    render();
}

}  // namespace vellumby
