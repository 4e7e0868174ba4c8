#include "widgets/tasks/create_task_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "domain/repositories/entry_deleted.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"
#include "utils/date_formatter.h"
#include "utils/task_utils.h"
#include "widgets/bottom_sheet.h"
#include "widgets/buttons.h"
#include "widgets/date_picker.h"
#include "widgets/dialog.h"
#include "widgets/field_scroll_area.h"
#include "widgets/material_icon.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/tasks/growing_text_edit.h"

namespace vellumby {

namespace {

constexpr int kRowPadding = 16;
constexpr int kTitleStart = 56;
constexpr int kRowIconSize = 22;
constexpr int kDetailRowHeight = 52;
// A detail row whose value goes under its label: the two lines and their margins.
constexpr int kDetailLineHeight = 22;
constexpr int kDetailTwoLineMargin = 8;
constexpr int kChoiceTileHeight = 48;
// A choice row whose title wraps: the margin above and below its lines.
constexpr int kChoiceTwoLineMargin = 12;
constexpr int kSwitchRowHeight = 64;

// What a picker sheet answers for "none".
const QString kNoneAnswer = QStringLiteral("__none__");
// What the time sheet answers for its last row.
const QString kCustomTimeAnswer = QStringLiteral("__custom__");
// The answer of a picker dialog's confirming button.

// The picker's range of dates.
const QDate kFirstDate(2020, 1, 1);
const QDate kLastDate(2100, 1, 1);

struct RuleLabel {
    const char* rule;
    const char* key;
};

// The rules the editor offers, in the order of its sheet, with their labels.
constexpr std::array<RuleLabel, 4> kRules = {{
    {"@daily", "home.tasks_board_page.quick_add.recurrence.daily"},
    {"@weekly", "home.tasks_board_page.quick_add.recurrence.weekly"},
    {"@monthly", "home.tasks_board_page.quick_add.recurrence.monthly"},
    {"@yearly", "home.tasks_board_page.quick_add.recurrence.yearly"},
}};

// The preset times of the time sheet.
const std::array<QTime, 3> kPresetTimes = {QTime(9, 0), QTime(12, 0), QTime(18, 0)};

QColor primary() { return QColor::fromRgba(theme::kPrimary); }
QColor muted() { return QColor::fromRgba(theme::kSecondaryText); }

QFont pixelFont(const QFont& base, int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void drawIcon(QPainter& painter, const QRect& rect, const QString& name, const QColor& colour) {
    painter.save();
    painter.setFont(material_icons::font(rect.height()));
    painter.setPen(colour);
    painter.drawText(rect, Qt::AlignCenter, name);
    painter.restore();
}

// The faint background of a row under the pointer or with the focus.
void drawRowHighlight(QPainter& painter, const QAbstractButton& row) {
    if (!row.isEnabled()) return;
    if (row.isDown() || row.underMouse() || row.hasFocus()) {
        QColor tint = QColor::fromRgba(theme::kText);
        tint.setAlphaF(row.isDown() ? 0.12f : 0.06f);
        painter.fillRect(row.rect(), tint);
    }
}

QString formatTime(const QTime& time) {
    return QStringLiteral("%1:%2")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

// "d MMMM" inside "Today, …" or "Tomorrow, …"; any other day as "d MMMM y".
QString formatDate(const QDate& date, const QDate& today) {
    const QString locale = translations().locale();
    const QString dayAndMonth =
        DateFormatter::formatPattern(date, QStringLiteral("d MMMM"), locale);
    if (date == today) {
        return i18n::tr(QStringLiteral("home.tasks_board_page.capture.today_with_date"),
                        {{QStringLiteral("date"), dayAndMonth}});
    }
    if (date == today.addDays(1)) {
        return i18n::tr(QStringLiteral("home.tasks_board_page.capture.tomorrow_with_date"),
                        {{QStringLiteral("date"), dayAndMonth}});
    }
    return DateFormatter::formatPattern(date, QStringLiteral("d MMMM y"), locale);
}

// The label of one of the four offered rules (exact text); every other value reads "none".
QString recurrenceLabel(const std::optional<QString>& rule) {
    if (rule) {
        for (const RuleLabel& each : kRules) {
            if (*rule == QLatin1String(each.rule)) return i18n::tr(QString::fromLatin1(each.key));
        }
    }
    return i18n::tr(QStringLiteral("home.tasks_board_page.quick_add.recurrence.none"));
}

QString noCategoryLabel() {
    return i18n::tr(QStringLiteral("home.tasks_board_page.quick_add.category.none"));
}

// A thin line indented to where the rows' titles start.
class DetailDivider : public QWidget {
public:
    explicit DetailDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(kTitleStart, 0, width() - kTitleStart, 1),
                         QColor::fromRgba(theme::kOutline));
    }
};

// The area in which the editor's text and details scroll. It asks for the whole height of its
// fields, unlike a plain scroll area, which caps its hint at a few dozen lines of text: the
// editor's title and save button wrap, so the sheet measures the editor's height at its width
// through the layout, which takes the area's hint.
class EditorFieldsArea : public FieldScrollArea {
public:
    using FieldScrollArea::FieldScrollArea;

    QSize sizeHint() const override {
        const QWidget* content = widget();
        if (!content) return FieldScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        return content->sizeHint() + QSize(frame, frame);
    }
    // In a very short window the fields give way down to a line's height, so that the save
    // button below them keeps the height its wrapped label needs.
    QSize minimumSizeHint() const override {
        return {0, qMin(sizeHint().height(), kLeastFieldsHeight)};
    }

private:
    static constexpr int kLeastFieldsHeight = 40;
};

// A picker sheet of choice rows over the window of `context`; completes with the chosen
// row's answer, or no value when dismissed.
struct Choice {
    ChoiceMark mark;
    QString title;
    bool selected;
    QString answer;
};

QCoro::Task<QVariant> chooseInSheet(QWidget* context, const QString& name, QList<Choice> choices) {
    auto* sheet = new BottomSheet(context);
    sheet->setObjectName(name);
    TaskChoiceTile* marked = nullptr;
    for (const Choice& choice : choices) {
        auto* tile = new TaskChoiceTile(choice.mark, choice.title, choice.selected, sheet->panel());
        tile->setObjectName(QStringLiteral("task_choice"));
        tile->setProperty("answer", choice.answer);
        QObject::connect(tile, &QAbstractButton::clicked, sheet,
                         [sheet, answer = choice.answer] { sheet->finish(answer); });
        sheet->body()->addWidget(tile);
        if (choice.selected && !marked) marked = tile;
    }
    sheet->body()->setSpacing(0);
    auto running = sheet->run();
    // The keyboard starts on the marked choice: Enter at once keeps the value shown.
    if (marked) marked->setFocus(Qt::PopupFocusReason);
    co_return co_await std::move(running);
}

}  // namespace

TaskDetailRow::TaskDetailRow(QString iconName, QWidget* parent)
    : QAbstractButton(parent), iconName_(std::move(iconName)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TaskDetailRow::setValue(const QString& value) {
    value_ = value;
    setAccessibleDescription(value);
    updateGeometry();
    update();
}

// The height the row takes at its width: the layout keeps a row of fixed height at its hint.
QSize TaskDetailRow::sizeHint() const {
    return QSize(320, width() > 0 ? heightForWidth(width()) : kDetailRowHeight);
}

void TaskDetailRow::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    if (heightForWidth(width()) != height()) updateGeometry();
}

bool TaskDetailRow::valueBelow(int width) const {
    const QFontMetrics metrics(pixelFont(font(), 14));
    const int chevronLeft = width - kRowPadding - 20;
    const int valueLeft = kTitleStart + metrics.horizontalAdvance(text()) + 16;
    return metrics.horizontalAdvance(value_) > chevronLeft - 4 - valueLeft;
}

QRect TaskDetailRow::valueBelowBox(int width) const {
    const int valueWidth = qMax(1, width - kRowPadding - 20 - 4 - kTitleStart);
    const QRect box =
        QFontMetrics(pixelFont(font(), 14))
            .boundingRect(QRect(0, 0, valueWidth, 10000), Qt::AlignLeft | Qt::TextWordWrap, value_);
    return QRect(kTitleStart, kDetailTwoLineMargin + kDetailLineHeight, valueWidth,
                 qMax(kDetailLineHeight, box.height()));
}

int TaskDetailRow::heightForWidth(int width) const {
    if (!valueBelow(width)) return kDetailRowHeight;
    return valueBelowBox(width).bottom() + 1 + kDetailTwoLineMargin;
}

void TaskDetailRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawRowHighlight(painter, *this);
    const bool enabled = isEnabled();
    const int middle = height() / 2;
    drawIcon(painter, QRect(kRowPadding, middle - kRowIconSize / 2, kRowIconSize, kRowIconSize),
             iconName_, enabled ? primary() : muted());
    QColor textColour = QColor::fromRgba(theme::kText);
    if (!enabled) textColour.setAlphaF(0.5f);
    const QFont titleFont = pixelFont(font(), 14);
    painter.setFont(titleFont);
    painter.setPen(textColour);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(text());
    // The chevron at the end and the value before it, or under the label in as many lines as
    // it takes.
    const int chevronLeft = width() - kRowPadding - 20;
    drawIcon(painter, QRect(chevronLeft, middle - 10, 20, 20), QStringLiteral("chevron_right"),
             muted());
    const QColor valueColour = enabled ? QColor::fromRgba(theme::kSecondaryText) : textColour;
    const QFont valueFont = pixelFont(font(), 14);
    if (valueBelow(width())) {
        painter.drawText(
            QRect(kTitleStart, kDetailTwoLineMargin, titleWidth + 1, kDetailLineHeight),
            Qt::AlignLeft | Qt::AlignVCenter, text());
        painter.setFont(valueFont);
        painter.setPen(valueColour);
        painter.drawText(valueBelowBox(width()), Qt::AlignLeft | Qt::TextWordWrap, value_);
        return;
    }
    painter.drawText(QRect(kTitleStart, 0, titleWidth + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
    const int valueLeft = kTitleStart + titleWidth + 16;
    const int valueWidth = chevronLeft - 4 - valueLeft;
    if (valueWidth > 0) {
        painter.setFont(valueFont);
        painter.setPen(valueColour);
        painter.drawText(QRect(valueLeft, 0, valueWidth, height()),
                         Qt::AlignRight | Qt::AlignVCenter, value_);
    }
}

TaskChoiceTile::TaskChoiceTile(ChoiceMark mark, const QString& title, bool selected,
                               QWidget* parent)
    : QAbstractButton(parent), mark_(std::move(mark)), selected_(selected) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The height the row takes at its width: the layout keeps a row of fixed height at its hint.
QSize TaskChoiceTile::sizeHint() const {
    return QSize(280, width() > 0 ? heightForWidth(width()) : kChoiceTileHeight);
}

void TaskChoiceTile::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    if (heightForWidth(width()) != height()) updateGeometry();
}

QFont TaskChoiceTile::titleFont() const {
    return pixelFont(font(), 14, selected_ ? QFont::DemiBold : QFont::Normal);
}

int TaskChoiceTile::titleWidth(int width) const {
    // The room between the mark and the check mark's place, kept whether or not it shows.
    return qMax(1, width - kRowPadding - 28 - kTitleStart);
}

int TaskChoiceTile::heightForWidth(int width) const {
    const QRect lines = QFontMetrics(titleFont())
                            .boundingRect(QRect(0, 0, titleWidth(width), 10000),
                                          Qt::AlignLeft | Qt::TextWordWrap, text());
    return qMax(kChoiceTileHeight, lines.height() + 2 * kChoiceTwoLineMargin);
}

void TaskChoiceTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawRowHighlight(painter, *this);
    const int middle = height() / 2;
    const QRect markRect(kRowPadding, middle - 11, 22, 22);
    switch (mark_.kind) {
        case ChoiceMark::Kind::icon:
            drawIcon(painter, markRect, mark_.iconName,
                     mark_.colour.isValid() ? mark_.colour : QColor::fromRgba(theme::kText));
            break;
        case ChoiceMark::Kind::filledCircle:
            painter.setPen(Qt::NoPen);
            painter.setBrush(mark_.colour);
            painter.drawEllipse(QRectF(markRect).adjusted(3, 3, -3, -3));
            break;
        case ChoiceMark::Kind::outlinedCircle:
            painter.setPen(QPen(mark_.colour.isValid() ? mark_.colour : muted(), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QRectF(markRect).adjusted(3, 3, -3, -3));
            break;
    }
    painter.setFont(titleFont());
    painter.setPen(QColor::fromRgba(theme::kText));
    // A title with no room on one line (a category's long name, a narrow window) wraps at
    // words before the check mark; the row is as tall as its lines.
    painter.drawText(QRect(kTitleStart, 0, titleWidth(width()), height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
    if (selected_) {
        drawIcon(painter, QRect(width() - kRowPadding - 22, middle - 11, 22, 22),
                 QStringLiteral("check"), primary());
    }
}

TaskSwitchRow::TaskSwitchRow(QString iconName, QWidget* parent)
    : QAbstractButton(parent), iconName_(std::move(iconName)) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TaskSwitchRow::setSubtitle(const QString& subtitle) {
    subtitle_ = subtitle;
    update();
}

QSize TaskSwitchRow::sizeHint() const { return QSize(320, kSwitchRowHeight); }

void TaskSwitchRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawRowHighlight(painter, *this);
    const int middle = height() / 2;
    drawIcon(painter, QRect(kRowPadding, middle - kRowIconSize / 2, kRowIconSize, kRowIconSize),
             iconName_, primary());
    // The switch.
    const QRectF track(width() - kRowPadding - 40, middle - 12, 40, 24);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? primary() : QColor::fromRgba(theme::kOutline));
    painter.drawRoundedRect(track, 12, 12);
    const qreal knob = 18;
    const qreal knobLeft = isChecked() ? track.right() - 3 - knob : track.left() + 3;
    painter.setBrush(isChecked() ? QColor::fromRgba(theme::kOnPrimary) : muted());
    painter.drawEllipse(QRectF(knobLeft, middle - knob / 2, knob, knob));
    // Title and subtitle.
    const int textWidth = int(track.left()) - 12 - kTitleStart;
    const QFont titleFont = pixelFont(font(), 14);
    const QFont subtitleFont = pixelFont(font(), 12);
    const int titleHeight = QFontMetrics(titleFont).height();
    const int subtitleHeight = QFontMetrics(subtitleFont).height();
    const int top = middle - (titleHeight + subtitleHeight) / 2;
    painter.setFont(titleFont);
    painter.setPen(QColor::fromRgba(theme::kText));
    painter.drawText(QRect(kTitleStart, top, textWidth, titleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(titleFont).elidedText(text(), Qt::ElideRight, textWidth));
    painter.setFont(subtitleFont);
    painter.setPen(muted());
    painter.drawText(QRect(kTitleStart, top + titleHeight, textWidth, subtitleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(subtitleFont).elidedText(subtitle_, Qt::ElideRight, textWidth));
}

CreateTaskDialog::CreateTaskDialog(CreateTaskDialogOptions options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      scroll_(new EditorFieldsArea(this)),
      content_(new QWidget()),
      title_(new QLabel(this)),
      close_(makeIconButton(QStringLiteral("close"), QString(), this)),
      text_(new GrowingTextEdit(1, 4, content_)),
      date_(new TaskDetailRow(QStringLiteral("calendar_today"), content_)),
      time_(new TaskDetailRow(QStringLiteral("schedule"), content_)),
      category_(new TaskDetailRow(QStringLiteral("label"), content_)),
      categoryDivider_(new DetailDivider(content_)),
      recurrenceRow_(new TaskDetailRow(QStringLiteral("repeat"), content_)),
      backlog_(new TaskSwitchRow(QStringLiteral("inbox"), content_)),
      error_(new QLabel(this)),
      save_(makeWrappingButton(ButtonStyle::filled, QString(), this)),
      saving_(new Spinner(20, save_)) {
    setObjectName(QStringLiteral("task_editor"));
    if (!options_.clock) options_.clock = std::make_shared<SystemClock>();

    // The values the editor starts with.
    selectedDate_ = options_.initialDate;
    selectedTime_ = options_.initialTime.value_or(QTime(12, 0));
    if (const auto& task = options_.task) {
        text_->setPlainText(task->content());
        selectedTime_ = task->hasTime() ? QTime(task->dateTime().time().hour(),
                                                task->dateTime().time().minute())
                                        : QTime(12, 0);
        categoryId_ = task->categoryId();
        recurrence_ = task->recurrence();
        isBacklog_ = !TaskUtils::hasExplicitDate(*task);
    } else {
        text_->setPlainText(options_.initialText.value_or(QString()));
        categoryId_ = options_.initialCategoryId;
        if (options_.initialRecurrence) {
            QString rule = *options_.initialRecurrence;
            const qsizetype at = rule.indexOf(QLatin1Char('@'));
            if (at >= 0) rule.remove(at, 1);
            recurrence_ = QLatin1Char('@') + rule;
        }
    }
    categories_ = options_.categoryLookup.categories();

    title_->setObjectName(QStringLiteral("task_details_title"));
    theme::setTextRole(title_, theme::TextRole::title);
    // In a narrow window at a large font the title and the save button's label wrap.
    title_->setWordWrap(true);
    close_->setObjectName(QStringLiteral("task_details_close"));
    text_->setObjectName(QStringLiteral("task_details_input"));
    date_->setObjectName(QStringLiteral("task_details_date"));
    time_->setObjectName(QStringLiteral("task_details_time"));
    category_->setObjectName(QStringLiteral("task_details_category"));
    recurrenceRow_->setObjectName(QStringLiteral("task_details_recurrence"));
    backlog_->setObjectName(QStringLiteral("task_details_backlog"));
    error_->setObjectName(QStringLiteral("task-save-error"));
    save_->setObjectName(QStringLiteral("task_details_save"));
    error_->setWordWrap(true);
    theme::setTextRole(error_, theme::TextRole::error);
    save_->setMinimumHeight(48);
    save_->setAutoDefault(false);
    // The spinner stands in the middle of the button, placed by hand: a layout of the button's
    // own would take over its height for a width, which is the wrapped label's.
    saving_->resize(saving_->sizeHint());
    save_->installEventFilter(this);

    auto* header = new QHBoxLayout();
    header->addWidget(title_, 1);
    header->addWidget(close_);

    auto* details = new QFrame(content_);
    details->setObjectName(QStringLiteral("task_details_card"));
    details->setStyleSheet(
        QStringLiteral("QFrame#task_details_card { background: %1; border-radius: %2px; }")
            .arg(QColor::fromRgba(theme::kField).name())
            .arg(theme::kCardRadius));
    auto* rows = new QVBoxLayout(details);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    rows->addWidget(date_);
    rows->addWidget(new DetailDivider(details));
    rows->addWidget(time_);
    rows->addWidget(categoryDivider_);
    rows->addWidget(category_);
    rows->addWidget(new DetailDivider(details));
    rows->addWidget(recurrenceRow_);
    rows->addWidget(new DetailDivider(details));
    rows->addWidget(backlog_);

    // The text and the details scroll between the fixed header and the save button.
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(text_);
    column->addWidget(details);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(content_);
    content_->installEventFilter(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(16);
    outer->addLayout(header);
    outer->addWidget(scroll_, 1);
    outer->addWidget(error_);
    outer->addWidget(save_);

    connect(close_, &QToolButton::clicked, this, [this] { emit closeRequested(QVariant()); });
    connect(date_, &QAbstractButton::clicked, this, [this] { pickDate(); });
    connect(time_, &QAbstractButton::clicked, this, [this] { pickTime(); });
    connect(category_, &QAbstractButton::clicked, this, [this] { pickCategory(); });
    connect(recurrenceRow_, &QAbstractButton::clicked, this, [this] { pickRecurrence(); });
    connect(backlog_, &QAbstractButton::toggled, this, &CreateTaskDialog::setBacklog);
    connect(save_, &QPushButton::clicked, this, [this] { saveTask(); });
    connect(&translations(), &TranslationService::localeChanged, this, &CreateTaskDialog::render);
    // Tab goes down the sheet as it reads: the text, the rows, the switch, the save button; the
    // close button at the top comes when Tab wraps round (the scroll area moved the fields
    // after it in the chain).
    QWidget* order[] = {close_, text_, date_, time_, category_, recurrenceRow_, backlog_, save_};
    for (size_t index = 1; index < std::size(order); ++index)
        setTabOrder(order[index - 1], order[index]);
    render();
}

bool CreateTaskDialog::wantsTextFocus() const { return !options_.initialText.has_value(); }

QWidget* CreateTaskDialog::startControl() const {
    if (wantsTextFocus()) return text_;
    QWidget* rows[] = {date_, time_, category_, recurrenceRow_};
    for (QWidget* row : rows) {
        if (row->isEnabled() && !row->isHidden()) return row;
    }
    return backlog_;
}

QSize CreateTaskDialog::sizeHint() const {
    // As tall as everything unscrolled; the sheet may give less, and then the middle scrolls.
    return QSize(qMax(320, content_->sizeHint().width()), layout()->sizeHint().height());
}

bool CreateTaskDialog::eventFilter(QObject* watched, QEvent* event) {
    // The fields changed their height (the text grew by a line): the editor asks the sheet for
    // the height it now needs, which the sheet gives while the window has room.
    if (watched == content_ && event->type() == QEvent::LayoutRequest) scroll_->updateGeometry();
    if (watched == save_ && event->type() == QEvent::Resize) {
        QRect spinner(QPoint(0, 0), saving_->size());
        spinner.moveCenter(save_->rect().center());
        saving_->move(spinner.topLeft());
    }
    return QWidget::eventFilter(watched, event);
}

void CreateTaskDialog::setBacklog(bool backlog) {
    isBacklog_ = backlog;
    // Leaving the backlog does not bring the rule back.
    if (backlog) recurrence_.reset();
    render();
}

void CreateTaskDialog::render() {
    title_->setText(i18n::tr(isEditing()
                                 ? QStringLiteral("home.tasks_board_page.quick_add.edit_title")
                                 : QStringLiteral("home.tasks_board_page.quick_add.title")));
    close_->setToolTip(i18n::tr(QStringLiteral("common.close")));
    text_->setPlaceholderText(i18n::tr(QStringLiteral("home.tasks_board_page.capture.hint")));
    const QString notAvailable =
        i18n::tr(QStringLiteral("home.tasks_board_page.details.not_available"));

    date_->setText(i18n::tr(QStringLiteral("home.tasks_board_page.details.date")));
    date_->setValue(isBacklog_ ? i18n::tr(QStringLiteral("home.tasks_board_page.details.no_date"))
                               : formatDate(selectedDate_, options_.clock->today()));
    date_->setEnabled(!isBacklog_);
    time_->setText(i18n::tr(QStringLiteral("home.tasks_board_page.details.time")));
    time_->setValue(isBacklog_ ? notAvailable : formatTime(selectedTime_));
    time_->setEnabled(!isBacklog_);

    const bool hasCategories = !categories_.isEmpty();
    category_->setVisible(hasCategories);
    categoryDivider_->setVisible(hasCategories);
    category_->setText(i18n::tr(QStringLiteral("home.tasks_board_page.details.category")));
    QString categoryName = noCategoryLabel();
    if (categoryId_) {
        for (const Category& category : categories_) {
            if (category.id() == *categoryId_) {
                categoryName = category.name();
                break;
            }
        }
    }
    category_->setValue(categoryName);

    recurrenceRow_->setText(i18n::tr(QStringLiteral("home.tasks_board_page.details.recurrence")));
    recurrenceRow_->setValue(isBacklog_ ? notAvailable : recurrenceLabel(recurrence_));
    recurrenceRow_->setEnabled(!isBacklog_);

    backlog_->setText(i18n::tr(QStringLiteral("home.tasks_board_page.details.backlog")));
    backlog_->setSubtitle(i18n::tr(QStringLiteral("home.tasks_board_page.details.backlog_hint")));
    const QSignalBlocker quiet(backlog_);
    backlog_->setChecked(isBacklog_);

    error_->setVisible(saveError_.has_value());
    error_->setText(saveError_.value_or(QString()));

    save_->setText(
        isSaving_
            ? QString()
            : i18n::tr(isEditing()
                           ? QStringLiteral("home.tasks_board_page.quick_add.save_button")
                           : QStringLiteral("home.tasks_board_page.quick_add.create_button")));
    save_->setEnabled(!isSaving_);
    close_->setEnabled(!isSaving_);
    saving_->setVisible(isSaving_);
}

QCoro::Task<void> CreateTaskDialog::pickDate() {
    if (isBacklog_) co_return;
    QPointer<CreateTaskDialog> self(this);
    // A date outside the range opens the picker at the nearest end of it.
    const std::optional<QDate> chosen = co_await vellumby::pickDate(
        this, selectedDate_, kFirstDate, kLastDate,
        {QStringLiteral("task_date_picker"), QStringLiteral("task_date_calendar"),
         QStringLiteral("task_picker_cancel"), QStringLiteral("task_picker_ok")});
    if (!self || !chosen) co_return;
    selectedDate_ = *chosen;
    render();
}

QCoro::Task<void> CreateTaskDialog::pickTime() {
    if (isBacklog_) co_return;
    QPointer<CreateTaskDialog> self(this);
    const QString current = formatTime(selectedTime_);
    QList<Choice> choices;
    for (const QTime& preset : kPresetTimes) {
        const QString text = formatTime(preset);
        choices.append({ChoiceMark{ChoiceMark::Kind::icon, QStringLiteral("alarm"), primary()},
                        text, text == current, text});
    }
    choices.append({ChoiceMark{ChoiceMark::Kind::icon, QStringLiteral("schedule"), primary()},
                    i18n::tr(QStringLiteral("home.tasks_board_page.capture.choose_time")), false,
                    kCustomTimeAnswer});
    const QVariant answer =
        co_await chooseInSheet(this, QStringLiteral("task_time_sheet"), std::move(choices));
    if (!self || !answer.isValid()) co_return;
    if (answer.toString() != kCustomTimeAnswer) {
        selectedTime_ = QTime::fromString(answer.toString(), QStringLiteral("HH:mm"));
        render();
        co_return;
    }
    const std::optional<QTime> picked = co_await vellumby::pickTime(
        this, selectedTime_,
        {QStringLiteral("task_time_picker"), QStringLiteral("task_time_edit"),
         QStringLiteral("task_picker_cancel"), QStringLiteral("task_picker_ok")},
        QStringLiteral("HH:mm"));
    if (!self || !picked) co_return;
    selectedTime_ = *picked;
    render();
}

QCoro::Task<void> CreateTaskDialog::pickRecurrence() {
    if (isBacklog_) co_return;
    QPointer<CreateTaskDialog> self(this);
    QList<Choice> choices;
    choices.append({ChoiceMark{ChoiceMark::Kind::icon, QStringLiteral("block"), muted()},
                    recurrenceLabel(std::nullopt), !recurrence_.has_value(), kNoneAnswer});
    for (const RuleLabel& each : kRules) {
        const QString rule = QString::fromLatin1(each.rule);
        choices.append({ChoiceMark{ChoiceMark::Kind::icon, QStringLiteral("repeat"), primary()},
                        recurrenceLabel(rule), recurrence_ == rule, rule});
    }
    const QVariant answer =
        co_await chooseInSheet(this, QStringLiteral("task_recurrence_sheet"), std::move(choices));
    if (!self || !answer.isValid()) co_return;
    if (answer.toString() == kNoneAnswer) {
        recurrence_.reset();
    } else {
        recurrence_ = answer.toString();
    }
    render();
}

QCoro::Task<void> CreateTaskDialog::pickCategory() {
    QPointer<CreateTaskDialog> self(this);
    QList<Choice> choices;
    choices.append({ChoiceMark{ChoiceMark::Kind::outlinedCircle, QString(), muted()},
                    noCategoryLabel(), !categoryId_.has_value(), kNoneAnswer});
    for (const Category& category : categories_) {
        choices.append({ChoiceMark{ChoiceMark::Kind::filledCircle, QString(),
                                   QColor::fromRgba(category.colorValue())},
                        category.name(), categoryId_ == category.id(), category.id()});
    }
    const QVariant answer =
        co_await chooseInSheet(this, QStringLiteral("task_category_sheet"), std::move(choices));
    if (!self || !answer.isValid()) co_return;
    if (answer.toString() == kNoneAnswer) {
        categoryId_.reset();
    } else {
        categoryId_ = answer.toString();
    }
    render();
}

QCoro::Task<void> CreateTaskDialog::saveTask() {
    const QString text = text_->toPlainText().trimmed();
    if (text.isEmpty()) {
        showSnackBar(
            this, {i18n::tr(QStringLiteral("home.tasks_board_page.quick_add.validation.empty"))});
        co_return;
    }
    if (isSaving_ || !options_.onSave) co_return;
    QPointer<CreateTaskDialog> self(this);
    isSaving_ = true;
    saveError_.reset();
    render();
    emit savingChanged(true);
    std::optional<QDateTime> dateTime;
    if (!isBacklog_) {
        dateTime = QDateTime(selectedDate_, QTime(selectedTime_.hour(), selectedTime_.minute()));
    }
    const std::optional<QString> recurrence = isBacklog_ ? std::nullopt : recurrence_;
    const QString failureKey =
        isEditing() ? QStringLiteral("home.tasks_board_page.snackbar.update.failure")
                    : QStringLiteral("home.tasks_board_page.snackbar.create.failure");
    // The caller's save runs in this frame's copy: the editor may be closed meanwhile.
    const auto onSave = options_.onSave;
    bool saved = false;
    bool deleted = false;
    try {
        auto saving = onSave(text, dateTime, categoryId_, recurrence);
        co_await std::move(saving);
        saved = true;
    } catch (const EntryDeleted&) {
        // The task was deleted meanwhile (here, or on another device): the line says so.
        deleted = true;
    } catch (const std::exception&) {
        // The line above the button tells the user; the values stay for another try.
    }
    if (!self) co_return;
    isSaving_ = false;
    emit savingChanged(false);
    if (saved) {
        emit closeRequested(true);
    } else {
        saveError_ = deleted ? entryDeletedMessage() : i18n::tr(failureKey);
    }
    render();
}

QCoro::Task<bool> showCreateTaskDialog(QWidget* context, CreateTaskDialogOptions options) {
    // The editor scrolls its fields in an area of its own, its save button below it.
    auto* sheet =
        new BottomSheet(context, {}, BottomSheet::kDefaultMaxWidth, ModalCard::Content::fitted);
    sheet->setObjectName(QStringLiteral("task_editor_sheet"));
    auto* editor = new CreateTaskDialog(std::move(options), sheet->panel());
    sheet->body()->addWidget(editor);
    QObject::connect(editor, &CreateTaskDialog::closeRequested, sheet, &BottomSheet::finish);
    QObject::connect(editor, &CreateTaskDialog::savingChanged, sheet,
                     [sheet](bool saving) { sheet->setDismissible(!saving); });
    auto running = sheet->run(editor->startControl());
    const QVariant answer = co_await std::move(running);
    co_return answer.toBool();
}

}  // namespace vellumby
