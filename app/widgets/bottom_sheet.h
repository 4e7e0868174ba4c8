#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariant>

#include "widgets/modal_card.h"
#include "widgets/pending_result.h"
#include "widgets/window_overlay.h"

class QVariantAnimation;
class QVBoxLayout;

namespace vellumby {

// A modal sheet that slides up from the bottom of its window over a dimmed scrim: full width
// on a narrow window, a centred panel of at most `maxWidth` on a wide one. Opened with
// `run()`, it answers like a dialog: the value of the button that closed it, or no value (an
// empty QVariant) for Esc or a click on the scrim. Enter clicks the button that has the
// keyboard (a choice row), else the default button; Tab goes round the sheet's own controls.
// The sheet deletes itself once it has slid away. In a window too short for it, the sheet keeps
// its buttons and scrolls its title and content, as a dialog does.
class BottomSheet : public WindowOverlay {
    Q_OBJECT
public:
    static constexpr int kDefaultMaxWidth = 640;

    // A sheet whose content scrolls in an area of its own has a fitted card.
    explicit BottomSheet(QWidget* context, const QString& title = {},
                         int maxWidth = kDefaultMaxWidth,
                         ModalCard::Content content = ModalCard::Content::scrolling);
    ~BottomSheet() override;

    QVBoxLayout* body() const { return panel_->body(); }
    ModalCard* panel() const { return panel_; }
    QPushButton* addButton(const QString& text, QVariant value,
                           ButtonStyle style = ButtonStyle::text, bool isDefault = false) {
        return panel_->addButton(text, std::move(value), style, isDefault);
    }

    // Whether Esc and a click on the scrim close the sheet (true by default); a sheet whose
    // work is under way turns it off until that work has ended.
    void setDismissible(bool dismissible) { dismissible_ = dismissible; }
    // Closes the sheet with `value`.
    void finish(QVariant value);
    // Shows the sheet and completes with its answer. The keyboard starts on `start` (a control
    // of the sheet) when given and able to take it, else on the sheet's first control.
    QCoro::Task<QVariant> run(QWidget* start = nullptr);
    // Whether the sheet has answered (it may still be sliding away).
    bool isFinished() const { return result_.isDelivered(); }

protected:
    void placeIn(const QRect& area) override;
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void slide(qreal to);

    ModalCard* panel_;
    int maxWidth_;
    PendingResult result_;
    QVariantAnimation* animation_;
    // 0 while hidden below the window, 1 when fully shown.
    qreal shown_ = 0;
    bool dismissible_ = true;
    bool revealing_ = false;
    QPointer<QWidget> previousFocus_;
};

}  // namespace vellumby
