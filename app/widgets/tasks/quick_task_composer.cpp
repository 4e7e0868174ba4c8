/*
 * Keeps a small capture panel in step with what the tab passes in. New parameters and text changes
 * that matter lead to render, which recomputes the preview, the buttons and their enabled state
 * from the stored parameters and the shared text document. Focus or a press opens the second row,
 * and the panel's fixed height is then animated to what its layout asks for. Submitting is a
 * coroutine: it marks itself running, awaits the tab's action and clears the text only on success.
 * The document can be deleted by its owner at any time, hence the guarded pointer and the checks
 * for null.
 */
#include "widgets/tasks/quick_task_composer.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QResizeEvent>
#include <QShortcut>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/buttons.h"
#include "widgets/material_icon.h"
#include "widgets/spinner.h"
#include "widgets/tasks/growing_text_edit.h"

namespace vellumby {

namespace {

// The preview, the parameters button and the submit button share this height, so the controls row
// lines up.
constexpr int kControlHeight = 40;
constexpr int kFadeMs = 160;
constexpr int kCollapsedLines = 1;
constexpr int kExpandedLines = 3;

// HexArgb writes the alpha first, as in "#ffffffff" for opaque white, a form Qt style sheets read.
// The plain name() would drop the alpha and make the preview's tint opaque.
QString css(QColor colour) { return colour.name(QColor::HexArgb); }

QColor composerWithAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

}  // namespace

// One line of text in a colour, cut with an ellipsis to the width it gets.
class ElidedLabel : public QWidget {
public:
    explicit ElidedLabel(QWidget* parent) : QWidget(parent) {
        // With the Ignored policy a long text cannot widen the row or the window; the label takes
        // what the layout leaves and cuts its text to that.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    void setText(const QString& text) {
        text_ = text;
        update();
    }
    void setColour(const QColor& colour) {
        colour_ = colour;
        update();
    }
    void setOpacity(qreal opacity) {
        opacity_ = opacity;
        update();
    }
    QSize sizeHint() const override { return QSize(80, fontMetrics().height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(opacity_);
        painter.setPen(colour_);
        // The cut is worked out from the current width on each paint, so a resize needs no
        // handling of its own.
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text_, Qt::ElideRight, width()));
    }

private:
    QString text_;
    QColor colour_;
    qreal opacity_ = 1;
};

SemanticSchedulePreview::SemanticSchedulePreview(QWidget* parent)
    : QFrame(parent),
      progress_(new Spinner(16, this)),
      icon_(new MaterialIcon(QStringLiteral("inbox"), 18, this)),
      text_(new ElidedLabel(this)),
      fade_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("quick_task_schedule_preview"));
    progress_->setObjectName(QStringLiteral("quick_task_schedule_progress"));
    setFixedHeight(kControlHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    row->addWidget(progress_);
    row->addWidget(icon_);
    row->addWidget(text_, 1);
    text_->setObjectName(QStringLiteral("quick_task_schedule_label"));
    QFont bold = text_->font();
    bold.setPixelSize(13);
    bold.setWeight(QFont::DemiBold);
    text_->setFont(bold);
    fade_->setDuration(kFadeMs);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    // Only the text fades; the icon and the background change at once.
    connect(fade_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { text_->setOpacity(value.toReal()); });
    progress_->hide();
}

// A failure outranks a result: with both flags set the error colour is used. iconName tests the
// flags in the same order, so colour and icon agree.
QColor SemanticSchedulePreview::accent() const {
    if (failed_) return QColor::fromRgba(theme::kError);
    if (found_) return QColor::fromRgba(theme::kPrimary);
    return QColor::fromRgba(theme::kSecondaryText);
}

QString SemanticSchedulePreview::iconName() const {
    if (failed_) return QStringLiteral("error_outline");
    if (found_) return QStringLiteral("auto_awesome");
    return QStringLiteral("inbox");
}

void SemanticSchedulePreview::setState(const QString& label, const std::optional<QString>& evidence,
                                       bool busy, bool found, bool failed) {
    // Compared before label_ is overwritten. The tab calls this on its rebuilds, often with the
    // same label, and restarting the fade then would make the text flicker.
    const bool newLabel = label != label_;
    label_ = label;
    busy_ = busy;
    found_ = found;
    failed_ = failed;
    progress_->setVisible(busy_);
    icon_->setVisible(!busy_);
    icon_->setName(iconName());
    const QColor colour = accent();
    icon_->setColour(colour);
    text_->setColour(colour);
    text_->setText(label_);
    // The selector names this frame, so that the tint and the rounded corners do not spread to
    // child frames.
    setStyleSheet(QStringLiteral("QFrame#quick_task_schedule_preview { background: %1;"
                                 " border-radius: 12px; }")
                      .arg(css(composerWithAlpha(colour, 0.10))));
    // Missing and empty evidence both clear the tool tip, so the explanation of an earlier reading
    // cannot linger.
    setToolTip(evidence && !evidence->isEmpty() ? *evidence : QString());
    if (newLabel) {
        fade_->stop();
        fade_->start();
    }
}

// Steps in only when the full label is wider than its widget: a label of 200 pixels in 150 shows
// the whole label, then the evidence on a second line. Otherwise the base class shows the plain
// tool tip, which is the evidence alone.
bool SemanticSchedulePreview::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip &&
        text_->fontMetrics().horizontalAdvance(label_) > text_->width()) {
        QString tip = label_;
        if (!toolTip().isEmpty()) tip += QLatin1Char('\n') + toolTip();
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
        return true;
    }
    return QFrame::event(event);
}

// Builds the widgets and connections first and takes the parameters last, because attaching the
// document and rendering use all of them. The controls row starts hidden, in line with expanded_
// being false.
QuickTaskComposer::QuickTaskComposer(QuickTaskComposerParams params, QWidget* parent)
    : QFrame(parent),
      field_(new GrowingTextEdit(kCollapsedLines, kCollapsedLines, this)),
      controls_(new QWidget(this)),
      preview_(new SemanticSchedulePreview(controls_)),
      parameters_(new QToolButton(controls_)),
      submit_(new QToolButton(controls_)),
      submitProgress_(new Spinner(18, submit_)),
      heightAnimation_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("quick_task_composer"));
    setStyleSheet(
        QStringLiteral("QFrame#quick_task_composer { background: %1; border: 1px solid %2;"
                       " border-radius: 20px; }")
            .arg(css(QColor::fromRgba(theme::kCard)), css(QColor::fromRgba(theme::kOutline))));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    field_->setObjectName(QStringLiteral("quick_task_input"));
    field_->setSubmitOnEnter(true);
    field_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: transparent; border: none;"
                       " padding: 4px 2px; }"));
    field_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field_->installEventFilter(this);

    controls_->setObjectName(QStringLiteral("quick_task_controls"));
    controls_->installEventFilter(this);
    parameters_->setObjectName(QStringLiteral("quick_task_parameters"));
    parameters_->setIcon(
        material_icons::icon(QStringLiteral("tune"), QColor::fromRgba(theme::kPrimary)));
    parameters_->setIconSize(QSize(20, 20));
    parameters_->setFixedHeight(kControlHeight);
    parameters_->setCursor(Qt::PointingHandCursor);
    parameters_->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-weight: 600; }")
                                   .arg(css(QColor::fromRgba(theme::kPrimary))));
    submit_->setObjectName(QStringLiteral("quick_task_submit"));
    submit_->setFixedSize(kControlHeight, kControlHeight);
    submit_->setIconSize(QSize(22, 22));
    submit_->setCursor(Qt::PointingHandCursor);
    submit_->setStyleSheet(theme::accentRoundButtonStyle());
    auto* submitLayout = new QHBoxLayout(submit_);
    submitLayout->setContentsMargins(0, 0, 0, 0);
    submitLayout->addWidget(submitProgress_, 0, Qt::AlignCenter);
    submitProgress_->hide();

    auto* row = new QHBoxLayout(controls_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(preview_, 1);
    row->addWidget(parameters_);
    row->addWidget(submit_);
    controls_->hide();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 8, 6);
    column->setSpacing(6);
    column->addWidget(field_);
    column->addWidget(controls_);
    // While the height is animated the panel can be taller than its rows need. The stretch takes
    // the surplus, so the rows stay at the top instead of drifting apart.
    column->addStretch(1);

    heightAnimation_->setDuration(kAnimationMs);
    heightAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(heightAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setFixedHeight(value.toInt()); });

    connect(field_, &GrowingTextEdit::submitted, this, [this] { submit(); });
    // A field that already has the focus gets no new FocusIn event, so a press must be able to
    // open the panel too.
    connect(field_, &GrowingTextEdit::pressed, this, [this] {
        if (!expanded_) setExpanded(true);
    });
    connect(field_, &QPlainTextEdit::textChanged, this, &QuickTaskComposer::animateHeight);
    connect(parameters_, &QToolButton::clicked, this, [this] {
        const QString text = controller_ ? controller_->toPlainText().trimmed() : QString();
        if (params_.onOpenParameters) params_.onOpenParameters(text);
    });
    connect(submit_, &QToolButton::clicked, this, [this] { submit(); });
    // Return is the main key and Enter the one on the keypad; Qt tells them apart, so both are
    // registered with both modifiers. The context set below lets them work from any focused widget
    // inside the composer, not just the field.
    for (const QKeyCombination keys : {QKeyCombination(Qt::ControlModifier, Qt::Key_Return),
                                       QKeyCombination(Qt::ControlModifier, Qt::Key_Enter),
                                       QKeyCombination(Qt::MetaModifier, Qt::Key_Return),
                                       QKeyCombination(Qt::MetaModifier, Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { submit(); });
    }
    connect(&translations(), &TranslationService::localeChanged, this, &QuickTaskComposer::render);

    params_ = std::move(params);
    attachController(params_.controller);
    render();
    // Sets the first height directly, without animation, now that render has filled in the hint
    // and the labels.
    setFixedHeight(layout()->totalSizeHint().height());
}

// The document belongs to the tab and may live on, so its signals are cut off before this object's
// members go away.
QuickTaskComposer::~QuickTaskComposer() { detachController(); }

void QuickTaskComposer::setParams(QuickTaskComposerParams params) {
    // Read before the move below, which may leave params.controller empty.
    QTextDocument* controller = params.controller;
    params_ = std::move(params);
    // An unchanged document stays attached, so a rebuild while the user types does not set it on
    // the field again.
    if (controller != controller_) {
        detachController();
        attachController(controller);
    }
    render();
}

void QuickTaskComposer::attachController(QTextDocument* controller) {
    controller_ = controller;
    if (!controller_) return;
    // QPlainTextEdit accepts only a document with this kind of layout, so it has to be in place
    // before setDocument.
    if (!qobject_cast<QPlainTextDocumentLayout*>(controller_->documentLayout())) {
        controller_->setDocumentLayout(new QPlainTextDocumentLayout(controller_));
    }
    field_->setDocument(controller_);
    hasText_ = !controller_->toPlainText().trimmed().isEmpty();
    connect(controller_, &QTextDocument::contentsChanged, this, &QuickTaskComposer::onTextChanged);
    // The field must not keep a document that its owner deletes.
    connect(controller_, &QObject::destroyed, this, [this] {
        field_->setDocument(nullptr);
        // Guarded pointers are already null when destroyed is emitted, so the render below finds
        // no text and disables the submit button.
        hasText_ = false;
        render();
    });
}

void QuickTaskComposer::detachController() {
    if (!controller_) return;
    // Removes the connections whose receiver is the composer, both contentsChanged and destroyed.
    // Those that the field or the tab made to the document are left alone.
    disconnect(controller_, nullptr, this, nullptr);
    controller_ = nullptr;
}

void QuickTaskComposer::onTextChanged() {
    // Changes made while hidden are skipped here; showEvent reads the text again.
    if (!isVisible() || !controller_) return;
    const bool hasText = !controller_->toPlainText().trimmed().isEmpty();
    // Only the step between empty and not empty alters what render shows, so ordinary typing does
    // not trigger a render. Spaces alone count as empty.
    if (hasText != hasText_) {
        hasText_ = hasText;
        render();
    }
    // Text cleared from outside closes the panel when the user is elsewhere. Losing the focus
    // alone does not close it, so a draft keeps its controls.
    if (!hasText && !field_->hasFocus() && expanded_) setExpanded(false);
}

void QuickTaskComposer::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // The text may have changed while the composer was not shown.
    hasText_ = controller_ && !controller_->toPlainText().trimmed().isEmpty();
    render();
}

bool QuickTaskComposer::canSubmit() const {
    return !submitting_ && params_.submitAllowed && controller_ &&
           !controller_->toPlainText().trimmed().isEmpty();
}

QCoro::Task<void> QuickTaskComposer::saveUnsavedText() {
    // isHidden() looks at the widget's own flag, not at its parents: a composer on a page that is
    // itself hidden still submits its draft.
    if (!isHidden()) co_await submit();
}

bool QuickTaskComposer::holdsUnsavedText() const { return !isHidden() && canSubmit(); }

// Runs at most once at a time, since canSubmit is false while submitting_ is set. That covers
// Enter, the shortcuts and the button alike.
QCoro::Task<void> QuickTaskComposer::submit() {
    if (!canSubmit() || !params_.onSubmit) co_return;
    QPointer<QuickTaskComposer> self(this);
    const QString text = controller_->toPlainText().trimmed();
    submitting_ = true;
    render();
    // The tab's action runs in this frame's copy: the tab may pass new ones meanwhile.
    const auto onSubmit = params_.onSubmit;
    bool saved = false;
    // The call itself is inside the try as well, so an exception thrown before the first
    // suspension is treated like a failed save.
    try {
        auto saving = onSubmit(text);
        co_await std::move(saving);
        saved = true;
    } catch (const std::exception&) {
        // The tab has told the user; the text stays for another try.
    }
    // The composer may have been deleted during the wait. No member may be touched before this
    // check.
    if (!self) co_return;
    if (saved) {
        if (controller_) controller_->setPlainText(QString());
        field_->clearFocus();
        setExpanded(false);
    } else {
        field_->setFocus(Qt::OtherFocusReason);
    }
    // Reset only after the text is cleared, so no second submit of the same text can start in
    // between.
    submitting_ = false;
    render();
}

bool QuickTaskComposer::eventFilter(QObject* watched, QEvent* event) {
    // The events are only observed: the base class result is returned at the end, and the field
    // and the row still handle them.
    if (watched == field_ && event->type() == QEvent::FocusIn && isVisible()) {
        setExpanded(true);
    } else if (watched == field_ && event->type() == QEvent::Resize &&
               static_cast<QResizeEvent*>(event)->oldSize().height() != field_->height()) {
        // The field fits its text, or its hint, to a new width: the panel follows its height.
        animateHeight();
    } else if (watched == controls_ && event->type() == QEvent::Resize) {
        updateParametersButton();
    }
    return QFrame::eventFilter(watched, event);
}

void QuickTaskComposer::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    // The line range and the row's visibility must change before animateHeight, which takes its
    // target from the layout.
    field_->setLineRange(kCollapsedLines, expanded_ ? kExpandedLines : kCollapsedLines);
    controls_->setVisible(expanded_);
    animateHeight();
}

void QuickTaskComposer::animateHeight() {
    const int target = layout()->totalSizeHint().height();
    if (!isVisible()) {
        // Nothing to animate before the composer is shown.
        heightAnimation_->stop();
        setFixedHeight(target);
        return;
    }
    // An animation already heading for this height is left to run. Typing and field resizes call
    // this often, and restarting would stretch the movement out.
    if (heightAnimation_->state() == QAbstractAnimation::Running &&
        heightAnimation_->endValue().toInt() == target) {
        return;
    }
    // While an animation runs towards another height, equal heights are no reason to stop here, as
    // it would carry the panel past the target.
    if (target == height() && heightAnimation_->state() != QAbstractAnimation::Running) return;
    heightAnimation_->stop();
    // Starts from the height of this moment: if closing to 52 is asked for when opening has
    // reached 70, the panel goes from 70 to 52 without a jump.
    heightAnimation_->setStartValue(height());
    heightAnimation_->setEndValue(target);
    heightAnimation_->start();
}

void QuickTaskComposer::updateParametersButton() {
    // At a row width of 350 the label is shown, at 349 only the icon with the label as its tool
    // tip. The accessible name is set in both cases, so screen readers do not depend on the width.
    const bool labelled = controls_->width() >= kLabelledParametersMinWidth;
    parameters_->setToolButtonStyle(labelled ? Qt::ToolButtonTextBesideIcon
                                             : Qt::ToolButtonIconOnly);
    parameters_->setText(labelled ? params_.parametersLabel : QString());
    parameters_->setToolTip(labelled ? QString() : params_.parametersLabel);
    parameters_->setAccessibleName(params_.parametersLabel);
}

void QuickTaskComposer::render() {
    field_->setPlaceholderText(params_.hintText);
    preview_->setState(params_.scheduleLabel, params_.scheduleEvidence, params_.scheduleBusy,
                       params_.scheduleFound, params_.scheduleFailed);
    updateParametersButton();
    nameIconButton(submit_, i18n::tr(QStringLiteral("common.save")));
    submit_->setEnabled(canSubmit());
    // The icon is taken away during a submit because the spinner sits in the middle of the same
    // button.
    submit_->setIcon(
        submitting_ ? QIcon()
                    : material_icons::icon(QStringLiteral("arrow_upward"),
                                           QColor::fromRgba(canSubmit() ? theme::kOnPrimary
                                                                        : theme::kSecondaryText)));
    submitProgress_->setVisible(submitting_);
}

}  // namespace vellumby
