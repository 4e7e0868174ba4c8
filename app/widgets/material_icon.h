#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QWidget>

namespace vellumby {

// Icons of the Material Icons font, drawn by their ligature names ("sync", "tune",
// "arrow_back").
namespace material_icons {

// The icon font at `pixelSize`.
QFont font(int pixelSize);
// Whether the icon font could be loaded (without it, names would show as words).
bool isAvailable();
// An icon that draws `name` at every size it is asked for: in `colour`, dimmed when disabled.
QIcon icon(const QString& name, QColor colour);
// The app's default icon colour (the main text colour).
QIcon icon(const QString& name);

}  // namespace material_icons

// A widget that shows one Material icon at a fixed pixel size.
class MaterialIcon : public QWidget {
    Q_OBJECT
public:
    MaterialIcon(QString name, int pixelSize, QWidget* parent = nullptr);

    const QString& name() const { return name_; }
    void setName(QString name);
    // The colour; an invalid colour (the default) follows the palette's window text.
    void setColour(QColor colour);
    const QColor& colour() const { return colour_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    int pixelSize_;
    QColor colour_;
};

}  // namespace vellumby
