/*
 * Draws a short text as one glyph run built from a per-character cache of glyph index and advance.
 * paintEvent first checks that it can place the text itself and hands everything else to QLabel;
 * then it sums the advances, aligns the run and draws it. The cache holds for one font only, so
 * changeEvent empties it.
 */
#include "counter_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QStyle>

namespace zt {

CounterLabel::Glyph CounterLabel::GlyphOf(QChar c)
{
    auto it = glyphs_.find(c);
    if (it == glyphs_.end()) {
        if (!raw_.isValid())
            raw_ = QRawFont::fromFont(font());
        Glyph g;
        const QList<quint32> indexes = raw_.glyphIndexesForString(QString(c));
        // Index 0, from the font or from an empty list, marks a character without a glyph;
        // paintEvent then leaves the whole text to QLabel.
        g.index = indexes.value(0);
        g.advance = QFontMetricsF(font()).horizontalAdvance(c);
        it = glyphs_.insert(c, g);
    }
    return *it;
}

void CounterLabel::paintEvent(QPaintEvent* event)
{
    const QString t = text();
    // A frame, an indent or wrapping move the text in ways only the plain label knows.
    bool simple = !t.isEmpty() && textFormat() != Qt::RichText && pixmap().isNull() && frameWidth() == 0 &&
                  indent() <= 0 && !wordWrap();
    // A space also fails this test. The lookups here make raw_ valid before the run uses it.
    for (const QChar c : t)
        simple = simple && c.unicode() > 0x20 && c.unicode() < 0x7f && GlyphOf(c).index != 0;
    if (!simple) {
        QLabel::paintEvent(event);
        return;
    }
    QList<quint32> indexes;
    QList<QPointF> positions;
    indexes.reserve(t.size());
    positions.reserve(t.size());
    qreal width = 0;
    for (const QChar c : t) {
        const Glyph g = GlyphOf(c);
        indexes.append(g.index);
        // Advances of 7, 7 and 7 give positions 0, 7 and 14 and a width of 21.
        positions.append(QPointF(width, 0));
        width += g.advance;
    }
    const int m = margin();
    const QRectF area = contentsRect().adjusted(m, m, -m, -m);
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    qreal x = area.left();
    if (align & Qt::AlignRight)
        x = area.right() - width;
    else if (align & Qt::AlignHCenter)
        x = area.left() + (area.width() - width) / 2;
    const QFontMetricsF metrics(font());
    qreal y = area.top();
    if (align & Qt::AlignBottom)
        y = area.bottom() - metrics.height();
    else if (align & Qt::AlignVCenter)
        y = area.top() + (area.height() - metrics.height()) / 2;

    QGlyphRun run;
    run.setRawFont(raw_);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // Glyph positions lie on the baseline, hence the ascent below the top.
    painter.drawGlyphRun(QPointF(x, y + metrics.ascent()), run);
}

void CounterLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        glyphs_.clear();
        raw_ = QRawFont();
    }
    QLabel::changeEvent(event);
}

}  // namespace zt
