/*
 * Renders a widget into a paint device that draws nothing and keeps each text run with its box,
 * then examines those runs as plain data. paintedTexts does the rendering: QPainter asks the
 * device for its engine, which collects the runs in the order they are painted. shownLeftToRight
 * and overlappingTexts need no widget and work on any list of runs, so a test can filter the list
 * in between.
 */
#include "support/painted_texts.h"

#include <QApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>
#include <QTextItem>
#include <QWidget>
#include <algorithm>

namespace vellumby::test {

namespace {

// A paint engine that keeps the text runs and draws nothing else.
class TextRecordingEngine : public QPaintEngine {
public:
    // Claims every feature, so that QPainter has no cause to emulate one and hand text over in
    // another form, such as paths.
    TextRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override {
        // The painter reports state only when it changes, so the last transform is kept for the
        // text items that follow.
        if (state.state() & QPaintEngine::DirtyTransform) transform_ = state.transform();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
    }
    void drawTextItem(const QPointF& position, const QTextItem& item) override {
        // The position is the start of the baseline, so the top lies one ascent above it: baseline
        // 20, ascent 12 and descent 4 give a box from 8 to 24. mapRect then moves it from the
        // painter's current coordinates to the device's.
        const QRectF box(position.x(), position.y() - item.ascent(), item.width(),
                         item.ascent() + item.descent());
        texts.append({item.text(), transform_.mapRect(box),
                      bool(item.renderFlags() & QTextItem::RightToLeft)});
    }
    Type type() const override { return QPaintEngine::User; }

    QList<PaintedText> texts;

private:
    QTransform transform_;
};

// A device as large as the widget, at the screen's resolution, that records texts.
class TextRecordingDevice : public QPaintDevice {
public:
    explicit TextRecordingDevice(QSize size) : size_(size) {}

    QPaintEngine* paintEngine() const override { return &engine_; }

    // Mutable because paintEngine() is const but has to return a pointer through which the painter
    // changes the engine.
    mutable TextRecordingEngine engine_;

protected:
    int metric(PaintDeviceMetric metric) const override {
        // Fonts sized in points are laid out by the device's resolution, so the screen's is used
        // to keep text boxes the size they have there.
        const QScreen* screen = QApplication::primaryScreen();
        switch (metric) {
            case PdmWidth:
                return size_.width();
            case PdmHeight:
                return size_.height();
            case PdmDpiX:
            case PdmPhysicalDpiX:
                return int(screen->logicalDotsPerInchX());
            case PdmDpiY:
            case PdmPhysicalDpiY:
                return int(screen->logicalDotsPerInchY());
            case PdmDepth:
                return 32;
            case PdmNumColors:
                return INT_MAX;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                // The scaled ratio is the ratio times this constant, so the constant alone stands
                // for 1 and agrees with the case above.
                return int(QPaintDevice::devicePixelRatioFScale());
            default:
                return QPaintDevice::metric(metric);
        }
    }

private:
    QSize size_;
};

}  // namespace

QList<PaintedText> paintedTexts(QWidget* widget) {
    TextRecordingDevice device(widget->size());
    {
        // The inner block ends the painter before the runs are read and before the device is
        // destroyed.
        QPainter painter(&device);
        widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return device.engine_.texts;
}

QString shownLeftToRight(QList<PaintedText> texts) {
    // Lines from the top down: a run whose middle lies within a line's height belongs to it.
    std::stable_sort(texts.begin(), texts.end(), [](const PaintedText& a, const PaintedText& b) {
        return a.box.top() < b.box.top();
    });
    QList<QList<PaintedText>> lines;
    for (const PaintedText& run : texts) {
        // Compared with the line's first run, the topmost, so a line cannot creep downwards. With
        // a first box from 0 to 16, a run from 4 to 20 has its middle at 12 and joins; one from 18
        // to 34 has it at 26 and starts a new line.
        if (lines.isEmpty() || run.box.center().y() > lines.last().first().box.bottom())
            lines.append(QList<PaintedText>());
        lines.last().append(run);
    }
    QStringList shown;
    for (QList<PaintedText>& line : lines) {
        std::stable_sort(line.begin(), line.end(), [](const PaintedText& a, const PaintedText& b) {
            return a.box.left() < b.box.left();
        });
        QString text;
        for (const PaintedText& run : line) {
            QString part;
            // Direction marks and isolates show nothing.
            for (const QChar c : run.text)
                if (c.category() != QChar::Other_Format) part += c;
            // Reversed run by run, after the marks are dropped: a right-to-left "abc" adds "cba",
            // while the order of the runs stays that of their left edges.
            if (run.rightToLeft) std::reverse(part.begin(), part.end());
            text += part;
        }
        shown << text;
    }
    return shown.join(QLatin1Char('\n'));
}

QStringList overlappingTexts(const QList<PaintedText>& texts, const QRectF& room) {
    QStringList problems;
    // Antialiased edges of neighbours may share a fraction of a pixel.
    const auto inner = [](const QRectF& box) { return box.adjusted(0.5, 0.5, -0.5, -0.5); };
    for (qsizetype index = 0; index < texts.size(); ++index) {
        const PaintedText& text = texts[index];
        if (text.text.trimmed().isEmpty()) continue;
        // The shrunken box may reach up to half a pixel past the room unreported.
        if (!room.contains(inner(text.box)))
            problems << QStringLiteral("%1 (outside)").arg(text.text);
        // Starting past index meets each pair once, named after the run painted first. A run can
        // still be listed several times, once for each problem.
        for (qsizetype other = index + 1; other < texts.size(); ++other) {
            if (texts[other].text.trimmed().isEmpty()) continue;
            // Both boxes are shrunk, so neighbours may share up to one pixel: 0 to 10 and 9 to 20
            // become 0.5 to 9.5 and 9.5 to 19.5, which do not intersect.
            if (inner(text.box).intersects(inner(texts[other].box)))
                problems << QStringLiteral("%1 (over %2)").arg(text.text, texts[other].text);
        }
    }
    return problems;
}

}  // namespace vellumby::test
