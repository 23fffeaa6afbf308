#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QPixmap>
#include <QString>
#include <QTextLayout>

#include <utility>

class QPlainTextEdit;

namespace zt {

// The receive box: multi-line text that wraps, a vertical scroll bar, and editable by the
// operator, like a plain text edit. The program empties it for every request and fills it with
// the reply's dump, two changes per exchange, so showing a text is made cheap: it is laid out
// only when it differs from the last one laid out (the same dump coming back costs nothing),
// the scroll bar is touched only when its range changes, and only the text area is repainted.
// The text as shown is kept as a picture, so that showing the same dump again is one copy
// instead of drawing its glyphs.
// Editing happens in a QPlainTextEdit that covers the box while the operator works in it; when
// the focus leaves, its text becomes the box's text.
class ReceiveBox : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ReceiveBox(QWidget* parent = nullptr);

    void setPlainText(const QString& text);
    QString toPlainText() const;
    // The editor while the operator works in the box, else null.
    QPlainTextEdit* Editor() const;

    // For assistive technology: where the character at `offset` is drawn (in the box's
    // coordinates), and which character lies at `point`; -1 for none.
    QRect CharacterRect(int offset) const;
    int OffsetAt(const QPoint& point) const;

signals:
    void textChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LayOut();
    void DrawShown();
    qreal TextTop() const;                      // where the first line is drawn in the viewport
    std::pair<QColor, QColor> Colours() const;  // of the text, of the background
    void UpdateScrollBar();
    void StartEditing();
    void EndEditing();

    QString text_;
    QTextLayout layout_;  // of laidOut_, kept while the box is empty
    QString laidOut_;
    int laidOutWidth_ = -1;
    QPixmap shown_;  // laidOut_ drawn as the viewport shows it at shownFirst_
    bool shownStale_ = true;
    int shownFirst_ = -1;  // the first visible line in shown_
    std::pair<QColor, QColor> shownColours_;
    QPlainTextEdit* editor_ = nullptr;
};

}  // namespace zt

using zt::ReceiveBox;
