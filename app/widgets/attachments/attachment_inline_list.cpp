/*
 * Shows the attachments of one parent inside other content, as a flow of chips and image previews
 * or as one picture picked by its id. The adapter's stream delivers whole lists of items; each
 * list goes through `render`, which updates the widgets it already has and makes or deletes the
 * others. A preview then asks the adapter for a local copy, decodes it on another thread and moves
 * between three pages: placeholder, chip and picture. Waiting coroutines and stream callbacks may
 * outlive their widget, so they hold it through a `QPointer` and check that before touching it
 * again.
 */
#include "widgets/attachments/attachment_inline_list.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "data/attachments/attachment_ui_adapter.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/attachments/attachment_display.h"
#include "widgets/buttons.h"
#include "widgets/flow_layout.h"
#include "widgets/material_icon.h"
#include "widgets/row_focus.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/tasks/task_card.h"

namespace vellumby {

namespace {

constexpr int kChipHeight = 32;
constexpr int kChipMaxWidth = 320;
constexpr int kIconSize = 18;
// Shared by the placeholder card and the picture, so the corners keep their shape when one takes
// the place of the other.
constexpr int kRadius = 12;

const QString kSeparator = QStringLiteral(" · ");

// The pressable picture of a preview: the image fitted inside the widget, rounded corners.
class PreviewPicture : public QAbstractButton {
public:
    explicit PreviewPicture(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
    }
    // The size hint follows the image, so the layout has to be told as well as the painting.
    void setImage(QImage image) {
        image_ = std::move(image);
        updateGeometry();
        update();
    }
    // Without an image, the whole preview box. Otherwise the image's own proportions within that
    // box, without enlarging: in a box of 300 x 200, a 1200 x 600 image is bounded to 300 x 200
    // and then fitted to 300 x 150, while a 100 x 50 image stays as it is.
    QSize sizeHint() const override {
        if (image_.isNull()) return QSize(AttachmentImage::kMaxWidth, AttachmentImage::kMaxHeight);
        return image_.size().scaled(
            image_.size().boundedTo(QSize(AttachmentImage::kMaxWidth, AttachmentImage::kMaxHeight)),
            Qt::KeepAspectRatio);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
        fitted = fitted.boundedTo(image_.size().scaled(size(), Qt::KeepAspectRatio));
        // Centres the fitted image, as the widget may have other proportions: a 300 x 150 image in
        // a widget of 200 x 150 is drawn 200 x 100, starting at (0, 25).
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                           fitted);
        // The clip follows the drawn image and not the widget, so the picture's own corners are
        // round even where there is empty space beside it.
        QPainterPath clip;
        clip.addRoundedRect(target, kRadius, kRadius);
        painter.setClipPath(clip);
        painter.drawImage(target, image_);
    }

private:
    QImage image_;
};

// The place of a picture still on its way: a card of the preview's size, in the outline.
class PicturePlaceholder : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QColor::fromRgba(theme::kOutline));
        painter.setBrush(QColor::fromRgba(theme::kCard));
        // The pen is centred on the path, so half a pixel of inset keeps the one-pixel outline
        // inside the widget and on whole pixels.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    }
};

}  // namespace

// The chip.

AttachmentChip::AttachmentChip(AttachmentUiItem item, std::shared_ptr<AttachmentUiAdapter> adapter,
                               QWidget* parent)
    : QAbstractButton(parent), item_(std::move(item)), adapter_(std::move(adapter)) {
    // Set once from the record's id and left alone by `setItem`, so a chip has to stay with the
    // same attachment; the list sees to that by keeping its widgets by id.
    setObjectName(QStringLiteral("attachment_") + item_.record.id);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab (a click does not take the focus), and then marked by a ring.
    setFocusPolicy(Qt::TabFocus);
    // The size hint is the widest the chip gets; in a narrow row it may shrink down to
    // `minimumSizeHint`, and the label is then elided.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // The returned task is dropped and the coroutine runs on by itself, which is why `press`
    // catches its failures instead of passing them on.
    connect(this, &QAbstractButton::clicked, this, [this] { press(); });
    setToolTip(label());
}

void AttachmentChip::setItem(AttachmentUiItem item) {
    item_ = std::move(item);
    setToolTip(label());
    // The label's length may have changed, with a new name or the phase added on failure, and the
    // width is taken from it.
    updateGeometry();
    update();
}

// One text for the tool tip, the width and the painting. A ready file of 1024 bytes reads
// "plan.pdf · 1.0 KB"; a failed one has a further separator and its phase in words. The tool tip
// carries it whole where the chip has to cut it.
QString AttachmentChip::label() const {
    QString text = attachment_display::isolatedName(item_.record.displayName) + kSeparator +
                   attachment_display::formatSize(item_.record.sizeBytes);
    if (item_.phase == AttachmentUiPhase::failed)
        text += kSeparator + attachment_display::phaseLabel(item_);
    return text;
}

QString AttachmentChip::iconName() const {
    return item_.phase == AttachmentUiPhase::failed ? QStringLiteral("error_outline")
                                                    : attachment_display::iconOf(item_.record.kind);
}

// Left margin, icon, gap, text and right margin: 12 + 18 + 8 + 14 = 52 around the text. A text of
// 100 gives 152; one of 300 would give 352 and is held to 320. `paintEvent` repeats the left-hand
// numbers, so both have to change together.
QSize AttachmentChip::sizeHint() const {
    const int text = fontMetrics().horizontalAdvance(label());
    return QSize(qMin(kChipMaxWidth, 12 + kIconSize + 8 + text + 14), kChipHeight);
}

QSize AttachmentChip::minimumSizeHint() const { return QSize(80, kChipHeight); }

void AttachmentChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QColor::fromRgba(theme::kOutline));
    painter.setBrush(isDown() ? QColor::fromRgba(theme::kTonal) : QColor::fromRgba(theme::kCard));
    painter.drawRoundedRect(box, 8, 8);
    const bool failed = item_.phase == AttachmentUiPhase::failed;
    // The icon is drawn as text, its name set in the icon font.
    painter.setFont(material_icons::font(kIconSize));
    painter.setPen(failed ? QColor::fromRgba(theme::kError) : QColor::fromRgba(theme::kPrimary));
    painter.drawText(QRect(12, 0, kIconSize, height()), Qt::AlignCenter, iconName());
    // Back to the widget's own font, the one `fontMetrics()` measures; otherwise the elided text
    // would not match what is drawn.
    painter.setFont(font());
    painter.setPen(QColor::fromRgba(theme::kText));
    // Takes 50 off the width where `sizeHint` added 52, which leaves two pixels to spare, so a
    // label at its natural width is not elided.
    const QRect text(12 + kIconSize + 8, 0, width() - (12 + kIconSize + 8) - 12, height());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(label(), Qt::ElideRight, text.width()));
    if (hasFocus()) paintFocusRing(painter, QRectF(rect()), 8);
}

// Retries a failed attachment and opens one in any other phase; without an adapter a press does
// nothing. The item and the adapter are copied first, because a new list may replace the item or
// delete the chip during the wait.
QCoro::Task<void> AttachmentChip::press() {
    QPointer<AttachmentChip> self(this);
    const AttachmentUiItem item = item_;
    auto adapter = adapter_;
    if (!adapter) co_return;
    std::exception_ptr failure;
    try {
        if (item.phase == AttachmentUiPhase::failed) {
            co_await adapter->retry(item);
        } else {
            co_await attachment_display::openAttachment(this, adapter, item);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The chip is needed as the snack bar's context, so a failure that arrives after it is gone
    // goes unreported.
    if (failure && self) showSnackBar(self, {attachment_display::errorLabel(failure)});
}

// The image preview.

AttachmentImage::AttachmentImage(AttachmentUiItem item,
                                 std::shared_ptr<AttachmentUiAdapter> adapter, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), adapter_(std::move(adapter)) {
    setObjectName(QStringLiteral("attachment_image_") + item_.record.id);
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    auto* spinnerBox = new PicturePlaceholder(this);
    spinnerBox->setObjectName(QStringLiteral("attachment_placeholder_") + item_.record.id);
    auto* spinnerLayout = new QVBoxLayout(spinnerBox);
    spinnerLayout->setContentsMargins(12, 12, 12, 12);
    spinnerLayout->addStretch(1);
    spinner_ = new Spinner(28, spinnerBox);
    spinnerLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    // The file's name and what happens to it (a download on its way), so the place reads as a
    // picture to come rather than as nothing.
    placeholderText_ = new QLabel(spinnerBox);
    placeholderText_->setObjectName(QStringLiteral("attachment_placeholder_text_") +
                                    item_.record.id);
    placeholderText_->setAlignment(Qt::AlignCenter);
    placeholderText_->setWordWrap(true);
    theme::setTextRole(placeholderText_, theme::TextRole::secondary);
    spinnerLayout->addWidget(placeholderText_);
    spinnerLayout->addStretch(1);
    chipBox_ = new QWidget(this);
    auto* chipLayout = new QVBoxLayout(chipBox_);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(4);
    chip_ = new AttachmentChip(item_, adapter_, chipBox_);
    chipLayout->addWidget(chip_, 0, Qt::AlignCenter);
    // Why the picture could not be had (a download that failed), with a retry, as the
    // attachment panel tells a failed file.
    problem_ = new QLabel(chipBox_);
    problem_->setObjectName(QStringLiteral("attachment_image_problem_") + item_.record.id);
    problem_->setAlignment(Qt::AlignCenter);
    problem_->setWordWrap(true);
    theme::setTextRole(problem_, theme::TextRole::error);
    chipLayout->addWidget(problem_);
    retry_ = makeButton(ButtonStyle::text, i18n::tr(QStringLiteral("common.retry")), chipBox_);
    retry_->setObjectName(QStringLiteral("attachment_image_retry_") + item_.record.id);
    retry_->setIcon(
        material_icons::icon(QStringLiteral("refresh"), QColor::fromRgb(theme::kPrimary)));
    // Runs the whole loading again, from `prepareOpen` on, under a new generation.
    connect(retry_, &QPushButton::clicked, this, [this] { request(); });
    chipLayout->addWidget(retry_, 0, Qt::AlignCenter);
    chipLayout->addStretch(1);
    picture_ = new PreviewPicture(this);
    picture_->setObjectName(QStringLiteral("attachment_preview_") + item_.record.id);
    picture_->setAccessibleName(item_.record.displayName);
    connect(picture_, &QAbstractButton::clicked, this, [this]() -> QCoro::Task<void> {
        // What is used after the wait lies in locals: the lambda and the `this` it captured may be
        // gone with the widget by then.
        QPointer<AttachmentImage> self(this);
        const AttachmentUiItem item = item_;
        std::exception_ptr failure;
        try {
            co_await attachment_display::openAttachment(this, adapter_, item);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && self) showSnackBar(self, {attachment_display::errorLabel(failure)});
    });
    // The order fixes the page numbers that `render` selects: 0 placeholder, 1 chip with message
    // and retry, 2 picture.
    stack_->addWidget(spinnerBox);
    stack_->addWidget(chipBox_);
    stack_->addWidget(picture_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    render();
    // The coroutine runs at once up to its first wait, so a preview starts loading as soon as it
    // is made.
    request();
}

// The size of the page that `state_` selects. It reads the message's hidden flag, so `render` has
// to set that before it asks for the size.
QSize AttachmentImage::sizeHint() const {
    switch (state_) {
        case State::pending:
            return QSize(kMaxWidth, kMaxHeight);
        case State::failed:
            // `isHidden` and not `!isVisible`: the latter also holds while a parent or the whole
            // page is hidden, and the message would then be left out of the size.
            if (problem_->isHidden()) return chip_->sizeHint();
            {
                // As wide as the chip or the message on one line, within the preview's width.
                const int width =
                    qMin(kMaxWidth, qMax(chip_->sizeHint().width(),
                                         problem_->fontMetrics().horizontalAdvance(failure_) + 8));
                // The message wraps, so its height depends on the width. With a chip of 200 and a
                // message of 260, the width is 268 if the preview's limit allows it, and the
                // layout gives the height for that.
                QLayout* box = chipBox_->layout();
                return QSize(width, box->hasHeightForWidth() ? box->heightForWidth(width)
                                                             : box->sizeHint().height());
            }
        case State::shown:
            return picture_->sizeHint();
    }
    return QSize(kMaxWidth, kMaxHeight);
}

void AttachmentImage::setItem(AttachmentUiItem item, std::shared_ptr<AttachmentUiAdapter> adapter) {
    // Loads again only when the picture may be another one or may now be had: a different adapter,
    // content hash or storage key, or a phase that has just become ready. From pending to
    // downloading only the text changes; from downloading to ready the file is requested. This has
    // to be worked out before `item_` is overwritten.
    const bool again = adapter != adapter_ || item.record.contentHash != item_.record.contentHash ||
                       item.record.storageKey != item_.record.storageKey ||
                       (item.phase != item_.phase && item.phase == AttachmentUiPhase::ready);
    item_ = std::move(item);
    adapter_ = std::move(adapter);
    chip_->setItem(item_);
    picture_->setAccessibleName(item_.record.displayName);
    if (again) {
        request();
    } else {
        render();
    }
}

// Loads the picture in two waits, first for the local copy and then for the decoding, and ends in
// `shown` or `failed`. Calls may overlap; only the latest one may write its result.
QCoro::Task<void> AttachmentImage::request() {
    QPointer<AttachmentImage> self(this);
    // Each call takes the next number. If call 1 is still waiting when call 2 starts,
    // `generation_` is 2, and call 1 finds its 1 outdated and leaves without touching the state.
    const int generation = ++generation_;
    ++requests_;
    state_ = State::pending;
    render();
    auto adapter = adapter_;
    // Without an adapter the preview stays on its placeholder until `setItem` brings one.
    if (!adapter) co_return;
    std::optional<QUrl> uri;
    std::exception_ptr failure;
    try {
        auto preparing = adapter->prepareOpen(item_);
        uri = co_await std::move(preparing);
    } catch (...) {
        failure = std::current_exception();
    }
    // `self` comes first in the test, because `generation_` belongs to the widget and cannot be
    // read once that is gone.
    if (!self || generation != generation_) co_return;
    // A copy that could not be had is told with a retry; a file that is here but is no
    // picture shows as its chip alone.
    failure_ = failure ? attachment_display::errorLabel(failure) : QString();
    QImage image;
    if (uri) {
        // Twice the preview's box: sharp on a high-density screen, never a whole photo.
        auto decoding = attachment_display::decodeImage(*uri, QSize(kMaxWidth, kMaxHeight) * 2);
        image = co_await std::move(decoding);
        // Checked again after the second wait, during which the widget may have gone or a newer
        // request begun.
        if (!self || generation != generation_) co_return;
    }
    image_ = std::move(image);
    // The image is null both when no copy could be had and when the file did not decode;
    // `failure_` tells the two apart, being empty in the second case.
    state_ = image_.isNull() ? State::failed : State::shown;
    // The cast holds because the constructor sets `picture_` to a `PreviewPicture`.
    static_cast<PreviewPicture*>(picture_)->setImage(image_);
    render();
}

// Brings texts, visibility, page and size limits in line with `item_`, `state_` and `failure_`. It
// starts no loading, so it can run on every change of phase.
void AttachmentImage::render() {
    QString placeholder = attachment_display::isolatedName(item_.record.displayName) + kSeparator +
                          attachment_display::formatSize(item_.record.sizeBytes);
    if (item_.phase == AttachmentUiPhase::downloadPending ||
        item_.phase == AttachmentUiPhase::downloading) {
        placeholder += QLatin1Char('\n') + attachment_display::phaseLabel(item_);
    }
    placeholderText_->setText(placeholder);
    // The state is tested too, because `failure_` keeps the last attempt's text while a new
    // request is pending.
    const bool problem = state_ == State::failed && !failure_.isEmpty();
    problem_->setText(failure_);
    problem_->setVisible(problem);
    retry_->setVisible(problem);
    stack_->setCurrentIndex(state_ == State::pending ? 0 : state_ == State::failed ? 1 : 2);
    // At most the area's size; narrower where the row is narrower (the picture stays fitted).
    QSize hint = sizeHint();
    // A preview may shrink to 120 in a narrow row, but one that is narrower by itself, such as a
    // picture 64 wide, keeps its 64 as the minimum.
    const int least = qMin(hint.width(), 120);
    if (problem) {
        // Tall enough for the message wrapped at the narrowest width it may get.
        QLayout* box = chipBox_->layout();
        if (box->hasHeightForWidth())
            hint.setHeight(qMax(hint.height(), box->heightForWidth(least)));
    }
    // Fixes the height and leaves the width a range. With a hint of 268 x 90 and a message that
    // needs 130 at a width of 120, the limits become 120 x 130 and 268 x 130.
    setMinimumSize(least, hint.height());
    setMaximumSize(hint);
    updateGeometry();
}

// The inline list.

AttachmentInlineList::AttachmentInlineList(QString parentId,
                                           std::shared_ptr<AttachmentUiAdapter> adapter,
                                           QWidget* parent)
    : QWidget(parent), parentId_(std::move(parentId)), adapter_(std::move(adapter)) {
    setObjectName(QStringLiteral("attachment_inline_list"));
    flow_ = new FlowLayout(this, 8, 8);
    flow_->setContentsMargins(0, 0, 0, 0);
    // Hidden until a list with items arrives, so an empty one takes no room; `render` switches
    // this.
    setVisible(false);
    subscribe();
}

void AttachmentInlineList::setSource(QString parentId,
                                     std::shared_ptr<AttachmentUiAdapter> adapter) {
    // The same source again keeps the subscription and the loaded previews.
    if (parentId == parentId_ && adapter == adapter_) return;
    parentId_ = std::move(parentId);
    adapter_ = std::move(adapter);
    // Clears the old parent's widgets at once, so they do not stand under the new one until its
    // first list comes.
    items_.clear();
    render();
    subscribe();
}

// Cancels the old subscription before anything else, so that the former parent's lists no longer
// arrive, also when there is no adapter to watch. An error on the stream is ignored and the last
// list stays.
void AttachmentInlineList::subscribe() {
    subscription_.cancel();
    if (!adapter_) return;
    QPointer<AttachmentInlineList> self(this);
    subscription_ = adapter_->watch(parentId_).listen(
        [self](const QList<AttachmentUiItem>& items) {
            if (!self) return;
            self->items_ = items;
            self->render();
            emit self->itemsChanged();
        },
        [](std::exception_ptr) {});
}

// Rebuilds the layout in the order of `items_`. Taking an entry out of the layout deletes only the
// layout's item; the widgets themselves live on in `views_`, from where they are put back.
void AttachmentInlineList::render() {
    // Keeps the widget of every item that stays, so previews keep their pictures; the keyboard
    // stays on its item, or goes to the one in the place of an item that went.
    QList<QWidget*> old;
    for (int index = 0; index < flow_->count(); ++index) {
        if (QWidget* view = flow_->itemAt(index)->widget()) old << view;
    }
    // Has to be noted while the old widgets are still in place, for `restore` at the end.
    const row_focus::FocusedRow focused = row_focus::find(old);
    QList<QWidget*> shown;
    QHash<QString, QPointer<QWidget>> kept;
    while (flow_->count() > 0) delete flow_->takeAt(0);
    for (const auto& item : items_) {
        const bool image = item.record.kind == RepositoryAttachmentKind::image;
        // Taken out and not just looked up: what is left in `views_` after the loop belongs to
        // items that went.
        QPointer<QWidget> view = views_.take(item.record.id);
        // An attachment whose kind changed to or from image needs the other type of widget.
        if (view && image != bool(qobject_cast<AttachmentImage*>(view))) {
            delete view;
            view = nullptr;
        }
        if (auto* preview = qobject_cast<AttachmentImage*>(view)) {
            preview->setItem(item, adapter_);
        } else if (auto* chip = qobject_cast<AttachmentChip*>(view)) {
            if (chip->item().record.id == item.record.id) chip->setItem(item);
        } else if (image) {
            view = new AttachmentImage(item, adapter_, this);
        } else {
            view = new AttachmentChip(item, adapter_, this);
        }
        flow_->addWidget(view);
        view->show();
        kept.insert(item.record.id, view);
        shown << view;
    }
    // After a change from A, B, C to A, C only B is left here and deleted, while A and C keep
    // their widgets. A deleted widget may have a coroutine waiting; its `QPointer` then reads
    // null.
    for (auto& stale : views_) delete stale;
    views_ = kept;
    setVisible(!items_.isEmpty());
    updateGeometry();
    row_focus::restore(focused, shown, nullptr);
}

// The page embed.

DocumentAttachmentImage::DocumentAttachmentImage(QString parentId, QString attachmentId,
                                                 std::shared_ptr<AttachmentUiAdapter> adapter,
                                                 QWidget* parent)
    : QWidget(parent),
      parentId_(std::move(parentId)),
      attachmentId_(std::move(attachmentId)),
      adapter_(std::move(adapter)) {
    setObjectName(QStringLiteral("document_attachment_image"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Visible from the start, so the text stands there until a list arrives that holds the
    // attachment.
    unavailable_ = new QLabel(i18n::tr(QStringLiteral("document_editor.image_unavailable")), this);
    unavailable_->setObjectName(QStringLiteral("document_image_unavailable"));
    theme::setTextRole(unavailable_, theme::TextRole::secondary);
    layout->addWidget(unavailable_);
    subscribe();
}

void DocumentAttachmentImage::setSource(QString parentId,
                                        std::shared_ptr<AttachmentUiAdapter> adapter) {
    if (parentId == parentId_ && adapter == adapter_) return;
    parentId_ = std::move(parentId);
    adapter_ = std::move(adapter);
    // An empty list drops the picture of the old source and brings the text back while the new one
    // is awaited.
    render({});
    subscribe();
}

void DocumentAttachmentImage::subscribe() {
    subscription_.cancel();
    if (!adapter_) return;
    QPointer<DocumentAttachmentImage> self(this);
    subscription_ = adapter_->watch(parentId_).listen(
        [self](const QList<AttachmentUiItem>& items) {
            if (self) self->render(items);
        },
        [](std::exception_ptr) {});
}

// Picks the one attachment out of the parent's whole list. Its kind is not tested: a file that
// does not decode shows as its chip. `found` points into `items` and holds only during this call.
void DocumentAttachmentImage::render(const QList<AttachmentUiItem>& items) {
    const AttachmentUiItem* found = nullptr;
    for (const auto& item : items) {
        if (item.record.id == attachmentId_) {
            found = &item;
            break;
        }
    }
    if (!found) {
        delete image_;
        unavailable_->show();
        return;
    }
    unavailable_->hide();
    if (image_) {
        // Updates the preview in place, so a list that changes nothing about this attachment does
        // not load its picture again.
        image_->setItem(*found, adapter_);
    } else {
        image_ = new AttachmentImage(*found, adapter_, this);
        layout()->addWidget(image_);
    }
}

}  // namespace vellumby
