#include "receive_box.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextOption>

#include <algorithm>

namespace zt {

namespace {
// A plain text edit's document keeps this margin around its text.
constexpr int kMargin = 4;
}  // namespace

ReceiveBox::ReceiveBox(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // The picture of the text covers the viewport; the background is filled only when empty.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(1);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_.setTextOption(option);
    UpdateScrollBar();
}

void ReceiveBox::setPlainText(const QString& text)
{
    if (editor_ && editor_->isVisible()) {
        editor_->setPlainText(text);
        return;
    }
    if (text == text_)
        return;
    text_ = text;
    LayOut();
    verticalScrollBar()->setValue(0);
    UpdateScrollBar();
    viewport()->update();
    emit textChanged();
}

QString ReceiveBox::toPlainText() const
{
    return editor_ && editor_->isVisible() ? editor_->toPlainText() : text_;
}

QPlainTextEdit* ReceiveBox::Editor() const { return editor_ && editor_->isVisible() ? editor_ : nullptr; }

void ReceiveBox::LayOut()
{
    // An empty box keeps the layout of the last text: the next dump is mostly the same one.
    const int width = std::max(1, viewport()->width() - 2 * kMargin);
    if (text_.isEmpty() || (text_ == laidOut_ && width == laidOutWidth_))
        return;
    layout_.setFont(font());
    layout_.setText(text_);
    layout_.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout_.endLayout();
    laidOut_ = text_;
    laidOutWidth_ = width;
    shownStale_ = true;
}

void ReceiveBox::UpdateScrollBar()
{
    // Scrolled by lines, as a plain text edit is. Setting an unchanged range or page step would
    // still repaint the bar.
    const int lines = text_.isEmpty() ? 0 : layout_.lineCount();
    const int lineHeight = std::max(1, fontMetrics().lineSpacing());
    const int visible = std::max(1, (viewport()->height() - 2 * kMargin) / lineHeight);
    QScrollBar* bar = verticalScrollBar();
    const int maximum = std::max(0, lines - visible);
    if (bar->minimum() != 0 || bar->maximum() != maximum)
        bar->setRange(0, maximum);
    if (bar->pageStep() != visible)
        bar->setPageStep(visible);
}

std::pair<QColor, QColor> ReceiveBox::Colours() const
{
    // Both follow the palette's colour group: disabled, or a window that lost the focus.
    return {palette().color(QPalette::Text), viewport()->palette().color(viewport()->backgroundRole())};
}

void ReceiveBox::DrawShown()
{
    QWidget* view = viewport();
    const qreal ratio = view->devicePixelRatioF();
    // The picture is drawn anew for every new dump; its memory is kept while the size holds.
    if (shown_.size() != view->size() * ratio || shown_.devicePixelRatio() != ratio) {
        shown_ = QPixmap(view->size() * ratio);
        shown_.setDevicePixelRatio(ratio);
    }
    shownStale_ = false;
    shownColours_ = Colours();
    QPainter painter(&shown_);
    painter.fillRect(QRect(QPoint(), view->size()), view->palette().brush(view->backgroundRole()));
    painter.setPen(shownColours_.first);
    // Unscrolled, the text sits inside the document's margin; scrolled, a plain text edit
    // shows the first visible line one pixel below the top edge.
    shownFirst_ = verticalScrollBar()->value();
    const qreal y =
        shownFirst_ > 0 && shownFirst_ < layout_.lineCount() ? 1 - layout_.lineAt(shownFirst_).y() : kMargin;
    layout_.draw(&painter, QPointF(kMargin, y));
}

void ReceiveBox::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    if (text_.isEmpty()) {
        painter.fillRect(viewport()->rect(), viewport()->palette().brush(viewport()->backgroundRole()));
        return;
    }
    if (shownStale_ || shownFirst_ != verticalScrollBar()->value() ||
        shown_.deviceIndependentSize() != QSizeF(viewport()->size()) || shownColours_ != Colours())
        DrawShown();
    painter.drawPixmap(0, 0, shown_);
}

void ReceiveBox::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    LayOut();
    UpdateScrollBar();
    if (editor_)
        editor_->setGeometry(rect());
}

void ReceiveBox::scrollContentsBy(int, int) { viewport()->update(); }

void ReceiveBox::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
        laidOutWidth_ = -1;
        LayOut();
        UpdateScrollBar();
        viewport()->update();
        break;
    default:
        break;
    }
}

void ReceiveBox::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    StartEditing();
}

void ReceiveBox::StartEditing()
{
    if (editor_ && editor_->isVisible()) {
        editor_->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!editor_) {
        editor_ = new QPlainTextEdit(this);
        editor_->setVerticalScrollBarPolicy(verticalScrollBarPolicy());
        editor_->setHorizontalScrollBarPolicy(horizontalScrollBarPolicy());
        editor_->installEventFilter(this);
        connect(editor_, &QPlainTextEdit::textChanged, this, &ReceiveBox::textChanged);
    }
    editor_->setGeometry(rect());
    editor_->setPlainText(text_);
    editor_->verticalScrollBar()->setValue(verticalScrollBar()->value());
    editor_->show();
    editor_->setFocus(Qt::OtherFocusReason);
}

void ReceiveBox::EndEditing()
{
    if (!editor_ || !editor_->isVisible())
        return;
    text_ = editor_->toPlainText();
    editor_->hide();
    LayOut();
    verticalScrollBar()->setValue(0);
    UpdateScrollBar();
    viewport()->update();
}

bool ReceiveBox::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        // The click that started editing, and the drag that may follow it, were aimed at
        // this box: they go on to the editor, so the caret lands where the operator clicked.
        if (editor_ && editor_->isVisible()) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            QWidget* target = editor_->viewport();
            QMouseEvent forwarded(mouse->type(), target->mapFrom(this, viewport()->mapTo(this, mouse->position())),
                                  mouse->scenePosition(), mouse->globalPosition(), mouse->button(),
                                  mouse->buttons(), mouse->modifiers());
            QCoreApplication::sendEvent(target, &forwarded);
            return true;
        }
        break;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool ReceiveBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == editor_ && event->type() == QEvent::FocusOut) {
        // A context menu or another window taking the focus for a while does not end editing.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            EndEditing();
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

}  // namespace zt
