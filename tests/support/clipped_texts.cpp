/*
 * Walks the widgets under a root, compares the room they have with the room they need, and gives
 * one line of text per problem. One check looks at geometry alone, parent by parent: children
 * outside their parent or over each other. The other measures the texts of labels, push buttons
 * and empty multi-line fields. Both pass over what is hidden, so a root that is not on screen
 * gives an empty list. The settled variants repeat their check while events run.
 */
#include "support/clipped_texts.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <algorithm>

#include "support/run_task.h"
#include "widgets/window_overlay.h"

namespace vellumby::test {

namespace {

QString describe(const QWidget* widget, const QString& text, const QString& why) {
    return QStringLiteral("%1: %2 (%3)").arg(widget->objectName(), text, why);
}

// Whether `widget` and every widget up to `root` is shown.
bool shownUnder(const QWidget* widget, const QWidget* root) {
    // isVisibleTo(root) can hold while root itself is hidden, so root's own visibility is asked as
    // well.
    return widget->isVisibleTo(root) && root->isVisible();
}

// Whether `layout` or a layout inside it lays out `widget`.
bool laysOut(const QLayout* layout, const QWidget* widget) {
    // Goes down into nested layouts but not into the layouts of child widgets. A spacer has
    // neither a widget nor a layout and is passed over.
    for (int index = 0; index < layout->count(); ++index) {
        QLayoutItem* item = layout->itemAt(index);
        if (item->widget() == widget) return true;
        if (item->layout() && laysOut(item->layout(), widget)) return true;
    }
    return false;
}

// Whether `widget` is laid over the others of its parent on purpose: an overlay of the whole
// window, or a floating button placed by hand above the content.
bool laidOverOnPurpose(const QWidget* widget) {
    if (qobject_cast<const WindowOverlay*>(widget)) return true;
    const QLayout* layout = widget->parentWidget() ? widget->parentWidget()->layout() : nullptr;
    // The property alone does not exempt a widget: once the parent's layout places it, it is
    // checked like its siblings. Under a parent without a layout it counts as placed by hand.
    return widget->property("keptClearOfSnackBar").toBool() && !(layout && laysOut(layout, widget));
}

QString named(const QWidget* widget) {
    // The class comes first, so that a widget without an object name can still be recognised in
    // the list.
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(widget->metaObject()->className()),
                                       widget->objectName());
}

QString rectText(const QRect& rect) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

}  // namespace

QStringList misplacedControls(QWidget* root) {
    QStringList problems;
    QList<QWidget*> parents = root->findChildren<QWidget*>();
    // findChildren gives descendants only, and root's direct children need a parent in this list
    // too.
    parents.prepend(root);
    for (QWidget* parent : parents) {
        // Leaving out an overlay here skips the check of its direct children only; containers
        // further down are parents in their own turn.
        if (!shownUnder(parent, root) || laidOverOnPurpose(parent)) continue;
        // A scroll area's view, bars and corner are its own; what scrolls in the view is
        // reached by scrolling, so only its width counts.
        const auto* area = qobject_cast<QAbstractScrollArea*>(parent);
        const auto* viewOf = qobject_cast<QAbstractScrollArea*>(parent->parentWidget());
        const bool scrollingView = viewOf && viewOf->viewport() == parent;
        QList<QWidget*> shown;
        for (QObject* object : parent->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            // A child that is a window has its geometry in screen coordinates, which cannot be
            // compared with the parent's rectangle.
            if (!child || child->isWindow() || !child->isVisibleTo(parent)) continue;
            if (child->width() <= 0 || child->height() <= 0) continue;
            if (laidOverOnPurpose(child)) continue;
            shown << child;
        }
        // The view inside the area is itself one of the parents in this loop and gets its check
        // there.
        if (area) continue;
        for (QWidget* child : shown) {
            const QRect placed = child->geometry();
            if (scrollingView) {
                // With a horizontal bar allowed, the user can reach the rest sideways. So a child
                // 420 wide in a view 400 wide is a problem only when the bar is switched off, and
                // not in an item view.
                if (viewOf->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                    child->width() > parent->width() && !viewOf->inherits("QAbstractItemView"))
                    problems << QStringLiteral("%1: %2 wider than the view of %3")
                                    .arg(named(child), rectText(placed))
                                    .arg(parent->width());
                continue;
            }
            // Edges count as inside: in a parent of 100x20, a child at 0,0 of 100x20 passes and
            // one of 101x20 does not.
            if (!parent->rect().contains(placed))
                problems << QStringLiteral("%1: %2 outside %3 of %4")
                                .arg(named(child), rectText(placed), rectText(parent->rect()),
                                     named(parent));
        }
        // The scrolled content widget is a parent of its own, so overlaps among its children are
        // found when its turn comes.
        if (scrollingView) continue;
        for (int first = 0; first < shown.size(); ++first)
            for (int second = first + 1; second < shown.size(); ++second) {
                // Siblings share their parent's coordinates. Rectangles 0,0 100x20 and 100,0 50x20
                // only touch, which gives an empty intersection; with the second at 99,0 the
                // overlap is reported as 99,0 1x20.
                const QRect overlap = shown[first]->geometry() & shown[second]->geometry();
                if (overlap.isEmpty()) continue;
                problems << QStringLiteral("%1 and %2 overlap at %3 in %4")
                                .arg(named(shown[first]), named(shown[second]), rectText(overlap),
                                     named(parent));
            }
    }
    return problems;
}

QStringList settledMisplacedControls(QWidget* root) {
    QStringList problems;
    processEventsUntil(
        [&] {
            // Each pass replaces the list, so after a timeout the caller gets what the last pass
            // found and not a separate sign that the wait ran out.
            problems = misplacedControls(root);
            return problems.isEmpty();
        },
        10000);
    return problems;
}

QStringList clippedTexts(QWidget* root) {
    QStringList problems;
    // A text in a scroll area inside `root` is reached by scrolling up and down: it must lie
    // in the area's content, no wider than the area's view (sideways scrolling does not count).
    const auto outside = [&](QWidget* widget) {
        QWidget* frame = root;
        QRect room = root->rect();
        for (QWidget* up = widget->parentWidget(); up && up != root; up = up->parentWidget()) {
            auto* area = qobject_cast<QScrollArea*>(up);
            if (area && area->widget() && area->widget()->isAncestorOf(widget)) {
                frame = area->widget();
                // Width comes from the view and height from the content: with a view of 300x200
                // over content of 300x2000, a label 20 px high at y 1800 is inside, but one
                // reaching x 310 is outside.
                room = QRect(0, 0, area->viewport()->width(), frame->height());
                break;
            }
        }
        const QRect placed(widget->mapTo(frame, QPoint(0, 0)), widget->size());
        return !room.contains(placed);
    };
    QList<QLabel*> labels = root->findChildren<QLabel*>();
    if (auto* self = qobject_cast<QLabel*>(root)) labels.prepend(self);
    for (QLabel* label : labels) {
        const QString text = label->text();
        if (text.isEmpty() || !shownUnder(label, root)) continue;
        if (label->wordWrap()) {
            // Measured at the width the label has now: if that width needs 48 px of height and the
            // label has 32, the label is reported.
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height())
                problems << describe(label, text,
                                     QStringLiteral("needs %1 px of height, has %2")
                                         .arg(needed)
                                         .arg(label->height()));
        } else if (const QString whole = label->toolTip();
                   !whole.isEmpty() && whole != text &&
                   (text.endsWith(QChar(0x2026)) || text.simplified() == whole.simplified())) {
            // Cut on purpose: the shown part with its ellipsis fits, the whole text is the tip
            // (each of its lines, where it is cut after more than one); or broken into lines
            // at its words, each of which must fit.
            int needed = 0;
            for (const QString& line : text.split(QLatin1Char('\n')))
                needed = std::max(needed, label->fontMetrics().horizontalAdvance(line));
            // The contents rectangle leaves out the frame and the contents margins, which give the
            // text no room.
            if (needed > label->contentsRect().width())
                problems << describe(label, text,
                                     QStringLiteral("elided to %1 px, has %2")
                                         .arg(needed)
                                         .arg(label->contentsRect().width()));
            // A single elided line is judged by its width alone; height is compared once the text
            // has been broken into lines.
            if (text.contains(QLatin1Char('\n')) && label->sizeHint().height() > label->height())
                problems << describe(label, text,
                                     QStringLiteral("lines need %1 px of height, has %2")
                                         .arg(label->sizeHint().height())
                                         .arg(label->height()));
        } else {
            // A tip that says something other than the text leads here: "Save" with the tip "Save
            // the page" must fit whole.
            const QSize needed = label->sizeHint();
            if (needed.width() > label->width() || needed.height() > label->height())
                problems << describe(label, text,
                                     QStringLiteral("needs %1x%2, has %3x%4")
                                         .arg(needed.width())
                                         .arg(needed.height())
                                         .arg(label->width())
                                         .arg(label->height()));
        }
        // Independent of the size checks above, so one label can be listed twice, as too small and
        // as outside.
        if (outside(label)) problems << describe(label, text, QStringLiteral("outside"));
    }
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        const QString text = button->text();
        if (text.isEmpty() || !shownUnder(button, root)) continue;
        // A button whose height depends on its width must be high enough at its present width and
        // no narrower than its minimum. For the others only the width is compared.
        const bool fits = button->hasHeightForWidth()
                              ? button->heightForWidth(button->width()) <= button->height() &&
                                    button->minimumSizeHint().width() <= button->width()
                              : button->sizeHint().width() <= button->width();
        if (!fits)
            problems << describe(
                button, text,
                QStringLiteral("button of %1x%2").arg(button->width()).arg(button->height()));
        if (outside(button)) problems << describe(button, text, QStringLiteral("outside"));
    }
    // An empty multi-line field shows its hint wrapped at the top of its view, as the field
    // paints it: every line of the hint must be in the view.
    for (QPlainTextEdit* field : root->findChildren<QPlainTextEdit*>()) {
        const QString hint = field->placeholderText();
        if (hint.isEmpty() || !field->document()->isEmpty() || !shownUnder(field, root)) continue;
        const int margin = int(field->document()->documentMargin());
        // Only the left and top edges move in: a view of 200x60 with a margin of 4 leaves 196x56.
        // The measured text wraps at that width but may grow past the height, so a hint needing 64
        // px is reported against 56.
        const QRect room = field->viewport()->rect().adjusted(margin, margin, 0, 0);
        const int needed = field->viewport()
                               ->fontMetrics()
                               .boundingRect(room, int(Qt::AlignTop | Qt::TextWordWrap), hint)
                               .height();
        if (needed > room.height())
            problems << describe(field, hint,
                                 QStringLiteral("hint needs %1 px of height, has %2")
                                     .arg(needed)
                                     .arg(room.height()));
    }
    return problems;
}

QStringList settledClippedTexts(QWidget* root) {
    QStringList problems;
    processEventsUntil(
        [&] {
            problems = clippedTexts(root);
            return problems.isEmpty();
        },
        10000);
    return problems;
}

}  // namespace vellumby::test
