#pragma once

#include <QLabel>

namespace vellumby {

// A text that wraps at word boundaries and, where one word is longer than the line (a long
// name, an id, an address), inside that word: the label grows in height for it instead of
// cutting it or widening its screen. Plain text, not selectable.
class BreakingLabel : public QLabel {
public:
    explicit BreakingLabel(const QString& text = {}, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The text of `label` broken into lines `width` pixels wide in its font: at word boundaries, and
// inside a word longer than a line.
QStringList brokenLines(const QLabel& label, int width);
// Whether a word of the text of `label` is wider than `width` pixels, so that a plain word wrap
// would leave it sticking out.
bool hasWordWiderThan(const QLabel& label, int width);
// The height `label` needs `width` pixels wide with its text broken as `brokenLines` breaks it.
int brokenHeight(const QLabel& label, int width);
// Paints the text of `label` broken into lines of its contents' width, as `brokenLines`.
void paintBrokenLines(QLabel& label);

}  // namespace vellumby
