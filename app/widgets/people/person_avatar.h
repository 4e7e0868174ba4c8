#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

class QPainter;

namespace vellumby {

// A person's round avatar: the initials in white, bold, on the person's colour.
class PersonAvatar : public QWidget {
    Q_OBJECT
public:
    PersonAvatar(QString initials, QColor colour, int diameter, QWidget* parent = nullptr);

    const QString& initials() const { return initials_; }
    const QColor& colour() const { return colour_; }

    QSize sizeHint() const override { return {diameter_, diameter_}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Draws an avatar into `rect` (list delegates draw it without a widget).
    static void paint(QPainter& painter, const QRect& rect, const QString& initials,
                      const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString initials_;
    QColor colour_;
    int diameter_;
};

// A small round dot of one colour (the circle marks).
class ColourDot : public QWidget {
    Q_OBJECT
public:
    ColourDot(QColor colour, int diameter, QWidget* parent = nullptr);
    const QColor& colour() const { return colour_; }
    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
    int diameter_;
};

}  // namespace vellumby
