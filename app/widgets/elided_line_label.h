#pragma once

#include <QLabel>

namespace vellumby {

// One line of plain text (or at most `setMaxLines` lines, broken at words), cut with an
// ellipsis to the width it gets, its tool tip the whole text. It asks for the width of the whole
// text on one line and makes do with the room of an ellipsis, so it never widens its layout (by
// default it takes the room its layout gives it); its height is that of the lines it shows.
class ElidedLineLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLineLabel(QString text = {}, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    void setMaxLines(int lines);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
    int maxLines_ = 1;
};

}  // namespace vellumby
