#pragma once

#include <QHash>
#include <QLabel>
#include <QRawFont>

namespace zt {

// A label for the two counters, which change with every exchange. A plain label shapes its
// text anew at every paint; this one looks each character's glyph up once per font and draws
// the count as one run of glyphs, so that a new count costs no shaping. It looks as a plain
// label with the same font and alignment; texts other than printable ASCII are drawn as a
// plain label draws them.
class CounterLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Glyph {
        quint32 index = 0;
        qreal advance = 0;
    };
    Glyph GlyphOf(QChar c);

    QRawFont raw_;  // of font(); invalid until first needed
    QHash<QChar, Glyph> glyphs_;
};

}  // namespace zt

using zt::CounterLabel;
