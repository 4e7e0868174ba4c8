#pragma once

#include <QPlainTextEdit>
#include <QTimer>

namespace vellumby {

// A text field that is as tall as its text between a least and a largest number of lines
// (it scrolls beyond); while empty, as tall as its whole hint, even beyond the largest number. With
// `submitOnEnter`, Enter (also with Ctrl or Meta) does not break the line but announces
// `submitted`. While it has the keyboard, the scroll area that holds it keeps its caret in view as
// the caret moves and the field grows.
class GrowingTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    GrowingTextEdit(int minLines, int maxLines, QWidget* parent = nullptr);

    void setLineRange(int minLines, int maxLines);
    void setSubmitOnEnter(bool submit) { submitOnEnter_ = submit; }
    // The number of lines the text takes at the field's width; while the field is empty, the
    // lines its hint takes (the field shows the whole hint).
    int textLines() const;
    // Sets the hint and fits the field's height to it.
    void setPlaceholderText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void submitted();
    // The field was pressed with the mouse (a tap).
    void pressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
    int hintLines() const;
    // The lines the field is tall: its text's or its hint's, within its range.
    int shownLines() const;
    int heightForLines(int lines) const;
    void revealCaret();

    int minLines_;
    int maxLines_;
    bool submitOnEnter_ = false;
    // Runs once the layouts above have taken a new height.
    QTimer revealTimer_;
};

}  // namespace vellumby
