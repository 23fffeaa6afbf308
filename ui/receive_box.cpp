#include "receive_box.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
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

// What a screen reader or UI automation reads of the box, as of a plain text edit: an editable
// text with its characters, caret and selection. While the operator works in the box, the caret
// and the selection are the editor's.
class ReceiveBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ReceiveBoxAccessible(ReceiveBox* box) : QAccessibleWidget(box, QAccessible::EditableText) {}

    ReceiveBox* Box() const { return static_cast<ReceiveBox*>(widget()); }
    QString Text() const { return Box()->toPlainText(); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Value ? Text() : QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.multiLine = true;
        s.editable = true;
        s.selectableText = true;
        return s;
    }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !Box()->Editor())
            return;
        const QTextCursor cursor = Box()->Editor()->textCursor();
        *startOffset = cursor.selectionStart();
        *endOffset = cursor.selectionEnd();
    }
    int selectionCount() const override
    {
        return Box()->Editor() && Box()->Editor()->textCursor().hasSelection() ? 1 : 0;
    }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override
    {
        if (QPlainTextEdit* editor = Box()->Editor()) {
            QTextCursor cursor = editor->textCursor();
            cursor.clearSelection();
            editor->setTextCursor(cursor);
        }
    }
    void setSelection(int, int startOffset, int endOffset) override
    {
        if (QPlainTextEdit* editor = Box()->Editor()) {
            QTextCursor cursor = editor->textCursor();
            cursor.setPosition(Clamped(startOffset));
            cursor.setPosition(Clamped(endOffset), QTextCursor::KeepAnchor);
            editor->setTextCursor(cursor);
        }
    }
    int cursorPosition() const override { return Box()->Editor() ? Box()->Editor()->textCursor().position() : 0; }
    void setCursorPosition(int position) override { setSelection(0, position, position); }
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = Text();
        startOffset = std::clamp(startOffset, 0, int(all.size()));
        endOffset = std::clamp(endOffset, startOffset, int(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(Text().size()); }
    QRect characterRect(int offset) const override
    {
        const QRect r = Box()->CharacterRect(offset);
        return r.isNull() ? r : QRect(Box()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override { return Box()->OffsetAt(Box()->mapFromGlobal(point)); }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return QString();
    }

private:
    int Clamped(int offset) const { return std::clamp(offset, 0, characterCount()); }
};

QAccessibleInterface* ReceiveBoxAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("zt::ReceiveBox") && object && object->isWidgetType())
        return new ReceiveBoxAccessible(static_cast<ReceiveBox*>(object));
    return nullptr;
}

}  // namespace

ReceiveBox::ReceiveBox(QWidget* parent) : QAbstractScrollArea(parent)
{
    static const bool accessible = [] {
        QAccessible::installFactory(ReceiveBoxAccessibleFactory);
        return true;
    }();
    (void)accessible;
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
    const QString before = text_;
    text_ = text;
    LayOut();
    verticalScrollBar()->setValue(0);
    UpdateScrollBar();
    viewport()->update();
    emit textChanged();
    // Told only while a screen reader or the like listens; otherwise it costs one test.
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent changed(this, 0, before, text_);
        QAccessible::updateAccessibility(&changed);
    }
}

QRect ReceiveBox::CharacterRect(int offset) const
{
    if (Editor()) {
        QTextCursor cursor = editor_->textCursor();
        cursor.setPosition(std::clamp(offset, 0, int(editor_->toPlainText().size())));
        const QRect r = editor_->cursorRect(cursor);
        return QRect(editor_->viewport()->mapTo(this, r.topLeft()),
                     QSize(std::max(1, fontMetrics().averageCharWidth()), r.height()));
    }
    if (offset < 0 || offset >= text_.size() || text_ != laidOut_)
        return QRect();
    const QTextLine line = layout_.lineForTextPosition(offset);
    if (!line.isValid())
        return QRect();
    const qreal x = line.cursorToX(offset);
    const qreal next = line.cursorToX(offset + 1);
    const QPoint at = viewport()->mapTo(this, QPoint(int(kMargin + x), int(TextTop() + line.y())));
    return QRect(at, QSize(std::max(1, int(next - x)), int(line.height())));
}

int ReceiveBox::OffsetAt(const QPoint& point) const
{
    if (Editor())
        return editor_->cursorForPosition(editor_->viewport()->mapFrom(this, point)).position();
    if (text_.isEmpty() || text_ != laidOut_)
        return -1;
    const QPoint in = viewport()->mapFrom(this, point);
    const qreal y = in.y() - TextTop();
    for (int i = 0; i < layout_.lineCount(); ++i) {
        const QTextLine line = layout_.lineAt(i);
        if (y >= line.y() && y < line.y() + line.height())
            return line.xToCursor(in.x() - kMargin);
    }
    return -1;
}

QString ReceiveBox::toPlainText() const { return editor_ && editor_->isVisible() ? editor_->toPlainText() : text_; }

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
    shownFirst_ = verticalScrollBar()->value();
    layout_.draw(&painter, QPointF(kMargin, TextTop()));
}

qreal ReceiveBox::TextTop() const
{
    // Unscrolled, the text sits inside the document's margin; scrolled, a plain text edit
    // shows the first visible line one pixel below the top edge.
    const int first = verticalScrollBar()->value();
    return first > 0 && first < layout_.lineCount() ? 1 - layout_.lineAt(first).y() : kMargin;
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
    case QEvent::ContextMenu: {
        // The right-click that started editing asks for its menu here, under the editor that
        // its press brought up (on Windows on its release): the menu is the editor's, at once.
        StartEditing();
        const auto* menu = static_cast<QContextMenuEvent*>(event);
        QWidget* target = editor_->viewport();
        QContextMenuEvent forwarded(menu->reason(), target->mapFrom(this, viewport()->mapTo(this, menu->pos())),
                                    menu->globalPos(), menu->modifiers());
        QCoreApplication::sendEvent(target, &forwarded);
        return true;
    }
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
                                  mouse->scenePosition(), mouse->globalPosition(), mouse->button(), mouse->buttons(),
                                  mouse->modifiers());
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
