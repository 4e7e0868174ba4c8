#include "widgets/material_icon.h"

#include <QFile>
#include <QFontDatabase>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>

#include "ui/app/theme.h"

namespace vellumby {

namespace {

const QString kFamily = QStringLiteral("Material Icons");
// Where Debian's fonts-material-design-icons-iconfont puts the font, for systems whose font
// configuration does not list it.
const QString kFontFile = QStringLiteral(
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");

bool loadFont() {
    // The plain TrueType file even when the system lists the family: the system may also list
    // its WOFF2 copy, and the face Qt opens is the one registered last. Opening a WOFF2 face
    // decompresses the whole font first (several milliseconds before the first icon shows);
    // an application font is registered after the system's, so this file is the one opened.
    if (QFile::exists(kFontFile) && QFontDatabase::addApplicationFont(kFontFile) >= 0) return true;
    return QFontDatabase::families().contains(kFamily);
}

void drawIcon(QPainter& painter, const QRect& rect, const QString& name, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(material_icons::font(qMin(rect.width(), rect.height())));
    painter.setPen(colour);
    painter.drawText(rect, Qt::AlignCenter, name);
    painter.restore();
}

// Renders the ligature at whatever size and pixel ratio the icon is asked for.
class MaterialIconEngine : public QIconEngine {
public:
    MaterialIconEngine(QString name, QColor colour) : name_(std::move(name)), colour_(colour) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor colour = colour_;
        if (mode == QIcon::Disabled) colour.setAlphaF(0.38f);
        drawIcon(*painter, rect, name_, colour);
    }

    // Drawn once per name, colour, size and mode: the same icon stands on many buttons (a
    // menu on every note) and is asked for again on every paint.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // No picture at no size (a button laid out with no room for its icon): a pixmap of no
        // size cannot be painted on.
        if (size.isEmpty()) return QPixmap();
        const QString key = QStringLiteral("material_icon:%1:%2:%3x%4:%5")
                                .arg(name_)
                                .arg(colour_.rgba())
                                .arg(size.width())
                                .arg(size.height())
                                .arg(int(mode));
        QPixmap result;
        if (QPixmapCache::find(key, &result)) return result;
        result = QPixmap(size);
        result.fill(Qt::transparent);
        {
            QPainter painter(&result);
            paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        }
        QPixmapCache::insert(key, result);
        return result;
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        QPixmap result = pixmap(size * scale, mode, state);
        result.setDevicePixelRatio(scale);
        return result;
    }

    QIconEngine* clone() const override { return new MaterialIconEngine(name_, colour_); }
    QString key() const override { return QStringLiteral("material_icon"); }

private:
    QString name_;
    QColor colour_;
};

}  // namespace

namespace material_icons {

bool isAvailable() {
    static const bool loaded = loadFont();
    return loaded;
}

QFont font(int pixelSize) {
    isAvailable();
    QFont result(kFamily);
    result.setPixelSize(qMax(1, pixelSize));
    result.setStyleStrategy(QFont::NoFontMerging);
    return result;
}

QIcon icon(const QString& name, QColor colour) {
    return QIcon(new MaterialIconEngine(name, colour));
}

QIcon icon(const QString& name) { return icon(name, QColor::fromRgba(theme::kText)); }

}  // namespace material_icons

MaterialIcon::MaterialIcon(QString name, int pixelSize, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), pixelSize_(pixelSize) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MaterialIcon::setName(QString name) {
    name_ = std::move(name);
    update();
}

void MaterialIcon::setColour(QColor colour) {
    colour_ = colour;
    update();
}

QSize MaterialIcon::sizeHint() const { return QSize(pixelSize_, pixelSize_); }

void MaterialIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor colour = colour_.isValid() ? colour_ : palette().color(QPalette::WindowText);
    drawIcon(painter, rect(), name_, colour);
}

}  // namespace vellumby
