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

private:
    QStringList lines(int width) const;
};

}  // namespace vellumby
