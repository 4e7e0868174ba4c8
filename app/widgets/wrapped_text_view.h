#pragma once

#include <QTextEdit>

namespace vellumby {

// Rich text shown as a label shows it (no frame, no background, no scrolling, selectable with
// the mouse, as tall as its text at the width it gets), but a word longer than a line breaks
// inside itself instead of widening the layout or being cut off: a long address in a note or
// a task stays whole on a narrow window.
class WrappedTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit WrappedTextView(QWidget* parent = nullptr);

    // Shows `html` (rich text, as a label's text).
    void setRichText(const QString& html);
    // The rich text last given.
    const QString& richText() const { return richText_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString richText_;
};

}  // namespace vellumby
