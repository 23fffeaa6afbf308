/*
 * Plots the live samples, or those of an opened file, as one plot and one statistics line per
 * quantity over a common time span. New samples mark the view dirty and are drawn at most about
 * once a second, while user actions redraw at once. Both end in RedrawNow, which settles the span,
 * thins the data to the plot's width and hands ticks, points and texts to the plots. While
 * following_ is set, the span is worked out anew from the data at each redraw; a pan or zoom
 * clears it and fixes from_ and to_ until Follow is called.
 */
#include "trend_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QStandardItemModel>
#include <algorithm>
#include <cmath>

#include "axis_ticks.h"
#include "file_asker.h"
#include "measurement_file.h"
#include "recent_folder.h"
#include "message_sink.h"
#include "quantities.h"

namespace zt {

namespace {
const QString kZoomedRange = QStringLiteral("（已缩放）");
constexpr int kZoomedIndex = 4;  // after the four ranges
}  // namespace

namespace {

// Each quantity's line colour, in the table's order.
const std::array<QColor, kQuantities> kColour{QColor(200, 30, 30), QColor(30, 80, 200), QColor(20, 140, 60)};

// Narrowest span in view. It keeps to_ above from_, which the scaling of pixels to time divides
// by.
constexpr qint64 kMinSpanMs = 1000;
// Ten years of 365 days, the widest a zoom can reach. The LL matters: the product,
// 315,360,000,000, does not fit in 32 bits.
constexpr qint64 kMaxSpanMs = 3650LL * 24 * 3600 * 1000;

QString Number(double v) { return QString::number(v, 'f', 2); }

}  // namespace

// Tries the full size on the right, then on the left, then narrows to the wider side; nothing is
// returned when both sides are narrower than minWidth. With a screen 1920 wide from 0 and a main
// window 1000 wide at x = 100, there are 812 pixels on the right and 92 on the left. A size 900
// wide fits neither, so with a minWidth of 400 the result starts at 1108 and is 812 wide.
std::optional<QRect> PlaceBeside(const QRect& main, const QSize& size, const QRect& screen, int minWidth)
{
    constexpr int kGap = 8;
    const int height = std::min(size.height(), screen.height());
    // The height is cut to the screen's first, so the upper bound here cannot fall below the lower
    // one, which std::clamp requires. QRect::bottom() and right() name the last pixel inside,
    // hence each + 1.
    const int top = std::clamp(main.top(), screen.top(), screen.bottom() + 1 - height);
    const int right = screen.right() + 1 - (main.right() + 1 + kGap);  // room on each side
    const int left = main.left() - kGap - screen.left();
    if (right >= size.width())
        return QRect(main.right() + 1 + kGap, top, size.width(), height);
    if (left >= size.width())
        return QRect(main.left() - kGap - size.width(), top, size.width(), height);
    if (std::max(left, right) < minWidth)
        return std::nullopt;
    if (right >= left)
        return QRect(main.right() + 1 + kGap, top, right, height);
    // The narrowed window takes all the room from the screen's edge up to the gap.
    return QRect(screen.left(), top, left, height);
}

// ---- StatsLine

namespace {

// Read by screen readers as the QLabel it stands in for.
class StatsLineAccessible : public QAccessibleWidget {
public:
    explicit StatsLineAccessible(StatsLine* line) : QAccessibleWidget(line, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override
    {
        // The line's text serves as its accessible name; other kinds of text come from the base
        // class.
        if (t == QAccessible::Name)
            return static_cast<const StatsLine*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// The window's own widgets read as what they are: a statistics line as a label, a plot as a chart.
QAccessibleInterface* MakeAccessible(const QString&, QObject* object)
{
    if (auto* line = dynamic_cast<StatsLine*>(object))
        return new StatsLineAccessible(line);
    if (auto* plot = dynamic_cast<TrendPlot*>(object))
        return new QAccessibleWidget(plot, QAccessible::Chart);
    // With null for other objects, Qt goes on to the factories installed before this one.
    return nullptr;
}

void MakeWidgetsReadable()
{
    // The static is initialised on the first call alone, so the factory is installed once however
    // many lines and windows call this. The comma expression merely gives the static a value to
    // hold.
    static const bool installed = (QAccessible::installFactory(MakeAccessible), true);
    (void)installed;
}

}  // namespace

StatsLine::StatsLine(QWidget* parent) : QWidget(parent)
{
    MakeWidgetsReadable();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void StatsLine::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    const int width = int(std::ceil(Walk(nullptr)));
    // The width asked for grows but never shrinks with the text, so the layout does not shift back
    // and forth as digits come and go. A font change is what starts it afresh.
    if (width > widest_) {
        widest_ = width;
        updateGeometry();
    }
    // The event is built only when an assistive tool is listening, as the text can change at each
    // redraw.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

QSize StatsLine::sizeHint() const { return minimumSizeHint(); }

QSize StatsLine::minimumSizeHint() const { return {widest_, fontMetrics().height()}; }

void StatsLine::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        // The laid-out words are looked up by text alone, so those in the old font must go before
        // Walk measures with the new one.
        words_.Clear();
        widest_ = int(std::ceil(Walk(nullptr)));
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void StatsLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    Walk(&painter);
}

double StatsLine::Walk(QPainter* painter)
{
    // Numbers change at every redraw; the words around them do not. Each word is laid out once,
    // and the same walk over them measures the line (a new text) and paints it.
    const QFontMetricsF metrics(font());
    const double space = metrics.horizontalAdvance(QLatin1Char(' '));
    const double y = (height() - metrics.height()) / 2;
    double x = 0;
    // Empty pieces come from runs of spaces and still advance by one space, so four spaces between
    // two words stay four spaces wide.
    for (const QStringView word : QStringView(text_).split(QLatin1Char(' '))) {
        if (!word.isEmpty()) {
            // The reference is good until the next Get, which may insert into or clear the table;
            // it is used up within this turn of the loop.
            const QStaticText& laid = words_.Get(word.toString(), font());
            if (painter)
                painter->drawStaticText(QPointF(x, y), laid);
            x += laid.size().width();
        }
        // Words past the right edge need no painting. Measuring passes no painter and so walks to
        // the end; after this break the result is not the line's full width, and paintEvent
        // ignores it.
        if (painter && x >= width())
            break;
        x += space;
    }
    // Takes off the space added after the last piece. An empty text splits into one empty piece,
    // so it comes out as 0.
    return std::max(0.0, x - space);
}

// ---- TrendWindow

TrendWindow::TrendWindow(SampleStore& live, MessageSink& messages, FileAsker& files, RecentFolder& folders,
                         QWidget* parent)
    : QWidget(parent, Qt::Window), live_(live), messages_(messages), files_(files), folders_(folders)
{
    setAcceptDrops(true);
    resize(900, 700);
    MakeWidgetsReadable();
    BuildControls();
    redraw_.setSingleShot(true);
    // Catches samples that no later sample has drawn. RedrawNow stops this timer and clears
    // dirty_, and a window hidden meanwhile is drawn by showEvent instead.
    connect(&redraw_, &QTimer::timeout, this, [this] {
        if (isVisible() && dirty_)
            RedrawNow();
    });
    UpdateTitle();
}

TrendWindow::~TrendWindow() = default;

void TrendWindow::BuildControls()
{
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("时间范围"), this));
    rangeBox_ = new QComboBox(this);
    // The order must match the values of Range, as an index is cast to a Range and back.
    rangeBox_->addItems(
        {QStringLiteral("1 分钟"), QStringLiteral("10 分钟"), QStringLiteral("1 小时"), QStringLiteral("全部")});
    // Shown, not offered, once a zoom has left the ranges behind.
    rangeBox_->addItem(kZoomedRange);
    // A combo box's own model is a QStandardItemModel. A disabled item cannot be picked by the
    // user, but ZoomAt can still make it current from code.
    qobject_cast<QStandardItemModel*>(rangeBox_->model())->item(kZoomedIndex)->setEnabled(false);
    rangeBox_->setCurrentIndex(static_cast<int>(range_));
    top->addWidget(rangeBox_);
    followButton_ = new QPushButton(QStringLiteral("跟随最新"), this);
    followButton_->setCheckable(true);
    followButton_->setChecked(true);
    followButton_->setToolTip(QStringLiteral("拖动曲线可平移，滚轮可缩放；点此回到最新数据"));
    top->addWidget(followButton_);
    liveButton_ = new QPushButton(QStringLiteral("回到实时数据"), this);
    liveButton_->hide();
    top->addWidget(liveButton_);
    top->addStretch();
    auto* clear = new QPushButton(QStringLiteral("清除"), this);
    clear->setToolTip(QStringLiteral("清除实时数据的历史"));
    auto* save = new QPushButton(QStringLiteral("保存图片…"), this);
    save->setShortcut(QKeySequence::Save);
    auto* open = new QPushButton(QStringLiteral("打开文件…"), this);
    open->setShortcut(QKeySequence::Open);
    open->setToolTip(QStringLiteral("打开记录的 CSV 文件，也可把文件拖到本窗口"));
    top->addWidget(clear);
    top->addWidget(save);
    top->addWidget(open);

    // The plots and their statistics have a parent of their own, so SavePicture can grab them
    // without the buttons.
    plots_ = new QWidget(this);
    auto* plotLayout = new QVBoxLayout(plots_);
    plotLayout->setContentsMargins(0, 0, 0, 0);
    plotLayout->setSpacing(2);
    for (std::size_t q = 0; q < kQuantities; ++q) {
        stats_[q] = new StatsLine(plots_);
        plotLayout->addWidget(stats_[q]);

        plot_[q] = new TrendPlot(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(kQuantityTable[q].shownName),
                                                               QString::fromUtf8(kQuantityTable[q].unit)),
                                 kColour[q], plots_);
        plotLayout->addWidget(plot_[q], 1);
        // A plot does not move its own axis: it reports the gesture, and the window moves the
        // common span, so all plots stay in step.
        connect(plot_[q], &TrendPlot::PannedBy, this, &TrendWindow::PanBy);
        connect(plot_[q], &TrendPlot::ZoomedAt, this, &TrendWindow::ZoomAt);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(plots_, 1);

    // activated comes from the user's choice, not from setCurrentIndex. The test keeps the zoomed
    // entry, which is no Range, out of the cast.
    connect(rangeBox_, &QComboBox::activated, this, [this](int index) {
        if (index < kZoomedIndex)
            SetRange(static_cast<Range>(index));
    });
    // The state passed is the one after the click. Switching off needs no redraw, as the span last
    // drawn simply stays.
    connect(followButton_, &QPushButton::clicked, this, [this](bool on) {
        if (on)
            Follow();
        else
            SetFollowing(false);
    });
    connect(liveButton_, &QPushButton::clicked, this, &TrendWindow::BackToLive);
    connect(clear, &QPushButton::clicked, this, &TrendWindow::ClearHistory);
    connect(save, &QPushButton::clicked, this, &TrendWindow::AskAndSavePicture);
    connect(open, &QPushButton::clicked, this, &TrendWindow::AskAndOpen);
}

QString TrendWindow::ShownTitle() const
{
    return showingFile_ ? texts::kTrendTitle + QStringLiteral(" - ") + fileName_ : texts::kTrendTitle;
}

void TrendWindow::UpdateTitle() { setWindowTitle(ShownTitle() + recordingNote_); }

// The note is stored, so later title changes, as on opening a file, carry it too.
void TrendWindow::SetRecordingNote(const QString& note)
{
    recordingNote_ = note;
    UpdateTitle();
}

void TrendWindow::SamplesAdded()
{
    // Live samples do not change a file's plots. BackToLive redraws whatever has come in
    // meanwhile.
    if (showingFile_)
        return;
    dirty_ = true;
    ScheduleRedraw();
}

void TrendWindow::ScheduleRedraw()
{
    if (!isVisible())
        return;
    // Once a second while samples come in: the plot moves steadily, and a
    // 50 ms cycle pays for one redraw per twenty replies.
    const qint64 interval = 1000;
    // Before the first redraw the clock is not valid, and counting a whole interval as past makes
    // that one immediate. In a 50 ms cycle, a sample 50 ms after a redraw sets the timer to 1000 -
    // 50 + 300 = 1250 ms; the sample at about 1000 ms redraws first and stops it.
    const qint64 since = sinceRedraw_.isValid() ? sinceRedraw_.elapsed() : interval;
    // A sample has just been taken in, so the next request of a cycle is
    // still far: redrawing now cannot hold up a reply. A timer could fire
    // just while one is due; it only catches the last samples when they stop
    // coming, later than the next sample of a running cycle would.
    if (since >= interval)
        RedrawNow();
    else if (!redraw_.isActive())  // already due at the same moment
        redraw_.start(static_cast<int>(interval - since + 300));
}

int TrendWindow::Columns() const
{
    // The first plot speaks for all, as their areas have the same width. The 800 stands in while
    // the area is too narrow to use, and keeps PanBy from dividing by zero.
    const int w = plot_[0]->PlotArea().width();
    return w > 10 ? w : 800;
}

qint64 TrendWindow::RangeMs() const
{
    switch (range_) {
    case Range::Minute:
        return 60LL * 1000;
    case Range::TenMinutes:
        return 600LL * 1000;
    case Range::Hour:
        return 3600LL * 1000;
    case Range::Everything:
        break;
    }
    // Everything has no fixed length; RedrawNow tests for it before using this value.
    return 0;
}

void TrendWindow::SetRange(Range range)
{
    // Choosing a range also gives up a panned or zoomed span.
    range_ = range;
    Follow();
}

void TrendWindow::SetFollowing(bool on)
{
    following_ = on;
    const QSignalBlocker block(followButton_);
    followButton_->setChecked(on);
}

// A zoom leaves range_ alone, so the last chosen range comes back here, and the list returns from
// its zoomed entry to it.
void TrendWindow::Follow()
{
    SetFollowing(true);
    {
        const QSignalBlocker block(rangeBox_);
        rangeBox_->setCurrentIndex(static_cast<int>(range_));
    }
    RedrawNow();
}

void TrendWindow::ShowSpan(qint64 from, qint64 to)
{
    // Must come before the redraw, which would otherwise replace from_ and to_ with the followed
    // span.
    SetFollowing(false);
    from_ = from;
    to_ = std::max(to, from + kMinSpanMs);
    RedrawNow();
}

// Dragging right shows earlier times, hence the minus. With 600 columns over ten minutes a pixel
// is 1000 ms, so a drag of 30 pixels moves the span back 30 seconds. Its length stays, and so does
// the entry in the range list.
void TrendWindow::PanBy(double pixels)
{
    const double msPerPixel = static_cast<double>(to_ - from_) / Columns();
    const auto shift = static_cast<qint64>(std::llround(-pixels * msPerPixel));
    ShowSpan(from_ + shift, to_ + shift);
}

// Keeps the time under the pointer in place; a factor below 1 zooms in. With a span of 600,000 ms,
// fraction 0.5 and factor 0.8, the new span is 480,000 ms and starts 60,000 ms later, ending
// 60,000 ms earlier. At the limits the span stops changing.
void TrendWindow::ZoomAt(double fraction, double factor)
{
    const double span = static_cast<double>(to_ - from_);
    const double newSpan = std::clamp(span * factor, double(kMinSpanMs), double(kMaxSpanMs));
    const double at = from_ + fraction * span;
    const auto from = static_cast<qint64>(at - fraction * newSpan);
    ShowSpan(from, from + static_cast<qint64>(newSpan));
    // The range list follows the view: a zoomed span is none of its ranges.
    const QSignalBlocker block(rangeBox_);
    rangeBox_->setCurrentIndex(kZoomedIndex);
}

void TrendWindow::SetTimeTicks(const TimeTicks& ticks)
{
    // Formatting a time is the dearest part of a label: only when the ticks or their format change.
    const QString format = TimeLabelFormat(ticks.step, to_ - from_);
    // The format is compared too, since it also depends on the span, which can change while the
    // ticks stay.
    if (ticks.first == timeTicks_.first && ticks.step == timeTicks_.step && ticks.count == timeTicks_.count &&
        format == timeFormat_)
        return;
    timeTicks_ = ticks;
    timeFormat_ = format;
    tickTimes_.clear();
    tickLabels_.clear();
    for (int i = 0; i < ticks.count; ++i) {
        tickTimes_.push_back(ticks.first + i * ticks.step);
        tickLabels_ << QDateTime::fromMSecsSinceEpoch(tickTimes_.back()).toString(format);
    }
}

void TrendWindow::RedrawNow()
{
    // This redraw covers what a waiting timer was to draw, and the interval to the next one counts
    // from here.
    redraw_.stop();
    sinceRedraw_.start();
    const SampleStore& s = Shown();
    if (following_) {
        if (s.Empty()) {
            // With no data the span ends at the present; Everything, having no length, shows ten
            // minutes.
            to_ = QDateTime::currentMSecsSinceEpoch();
            from_ = to_ - (range_ == Range::Everything ? 600LL * 1000 : RangeMs());
        } else if (range_ == Range::Everything) {
            // A single sample has the same first and last time, so the span is widened to a
            // second.
            from_ = s.FirstTime();
            to_ = std::max<qint64>(s.LastTime(), from_ + kMinSpanMs);
        } else {
            // Ends at the last sample, not at the clock, so the curve stays in view when samples
            // stop.
            to_ = s.LastTime();
            from_ = to_ - RangeMs();
        }
    }
    DecimateView(s, from_, to_, Columns(), &view_);

    // offsetFromUtc is in seconds: UTC+8 gives 28,800, or 28,800,000 ms.
    const qint64 offsetMs = QDateTime::fromMSecsSinceEpoch(to_).offsetFromUtc() * 1000LL;
    // About 90 pixels a time label ("13日 02:20" and a gap), 30 a value label.
    SetTimeTicks(ChooseTimeTicks(from_, to_, std::max(2, Columns() / 90), offsetMs));
    for (std::size_t q = 0; q < kQuantities; ++q) {
        const std::vector<PlotPoint>& points = view_.points[q];
        double lo = 0, hi = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            lo = i ? std::min(lo, points[i].y) : points[i].y;
            hi = i ? std::max(hi, points[i].y) : points[i].y;
        }
        // Without points the value axis still needs a range.
        if (points.empty())
            lo = 0, hi = 1;
        // Three per cent of room above and below: values from 10 to 20 ask for an axis from 9.7 to
        // 20.3. Equal values give no padding, and SetValues widens an axis that has no height.
        const double pad = (hi - lo) * 0.03;
        plot_[q]->SetTime(from_, to_, tickTimes_, tickLabels_);
        const int height = plot_[q]->PlotArea().height();
        // A plot area 150 pixels high asks for 5 ticks; the clamp keeps the request between 2 and
        // 6 at any size.
        plot_[q]->SetValues(ChooseValueTicks(lo - pad, hi + pad, std::clamp(height / 30, 2, 6)));
        plot_[q]->SetPoints(points);

        const ViewStats& st = view_.stats[q];
        // NaN stands for no latest value and is shown as a dash.
        const float latest = s.Latest(q);
        QString text = QStringLiteral("%1 %2    最新 %3")
                           .arg(QString::fromUtf8(kQuantityTable[q].shownName), QString::fromUtf8(kQuantityTable[q].unit),
                                std::isnan(latest) ? QStringLiteral("—") : Number(latest));
        // The latest is of all data; the rest only of what is in view, and says so.
        if (st.count)
            text += QStringLiteral("    视图内：最小 %1    最大 %2    平均 %3    (%4 个数据)")
                        .arg(Number(st.min), Number(st.max), Number(st.Mean()))
                        .arg(st.count);
        else
            text += QStringLiteral("    视图内无数据");
        if (text != statsText_[q]) {
            statsText_[q] = text;
            stats_[q]->setText(text);
        }
    }
    dirty_ = false;
}

void TrendWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Redraws whether or not dirty_ is set: nothing was scheduled while hidden, and a followed
    // empty store ends at the present, which has moved on.
    RedrawNow();
}

void TrendWindow::ClearHistory()
{
    // Up to a day of readings, beside "保存图片…": asked first, "no" the default.
    if (live_.Size() == 0)
        return;
    // Time(0) needs at least one sample, which the return above ensures.
    const QString since = QDateTime::fromMSecsSinceEpoch(live_.Time(0)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!messages_.Confirm(
            this, QStringLiteral("清除全部 %1 个实时数据（自 %2 起）？清除后无法恢复。").arg(live_.Size()).arg(since),
            texts::kTrendTitle))
        return;
    live_.Clear();
    // A file's view does not depend on the live data and keeps its span. A live view goes back to
    // following, as its old span has nothing left to show.
    if (!showingFile_)
        Follow();
}

bool TrendWindow::OpenFile(const QString& path)
{
    QString error;
    if (!LoadMeasurementFile(path, &file_, &error)) {
        messages_.Show(this, error, texts::kTrendTitle, MessageIcon::Warning);
        return false;
    }
    // Set before the title and the redraw, which both depend on it. On a failed load none of this
    // runs, and the window's title and mode stay as they were.
    showingFile_ = true;
    fileName_ = QFileInfo(path).fileName();
    liveButton_->show();
    UpdateTitle();
    // Shows the whole file, whatever span was in view, and redraws through Follow.
    SetRange(Range::Everything);
    return true;
}

void TrendWindow::BackToLive()
{
    showingFile_ = false;
    file_.Clear();
    fileName_.clear();
    liveButton_->hide();
    UpdateTitle();
    // The range last chosen, possibly for the file, now applies to the live data.
    Follow();
}

bool TrendWindow::SavePicture(const QString& path)
{
    // The picture says what it shows: what is plotted and the time range in view. Whether a
    // recording ran as it was saved is no part of that. A margin all round keeps the axes'
    // labels off the picture's edge.
    const QPixmap plots = plots_->grab();
    const QFontMetrics metrics(font());
    // Sizes follow the font. With a line height of 16 the margin is 16 and the header 40, two
    // lines and half a margin, so the picture is 32 pixels wider and 72 higher than the plots,
    // which start at y = 56.
    const int margin = metrics.height();
    const int header = 2 * metrics.height() + margin / 2;
    QImage picture(plots.width() + 2 * margin, plots.height() + header + 2 * margin, QImage::Format_RGB32);
    picture.fill(palette().color(QPalette::Window));
    {
        // The painter lives in its own block, so it has finished with the image before the image
        // is saved.
        QPainter painter(&picture);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        const QString range = QStringLiteral("%1 – %2").arg(QDateTime::fromMSecsSinceEpoch(from_).toString(format),
                                                            QDateTime::fromMSecsSinceEpoch(to_).toString(format));
        const int width = picture.width() - 2 * margin;
        painter.drawText(QRect(margin, margin, width, metrics.height()), Qt::AlignLeft, ShownTitle());
        painter.drawText(QRect(margin, margin + metrics.height(), width, metrics.height()), Qt::AlignLeft, range);
        painter.drawPixmap(margin, margin + header, plots);
    }
    if (picture.save(path, "PNG"))
        return true;
    messages_.Show(this, QStringLiteral("图片保存失败：%1").arg(path), texts::kTrendTitle, MessageIcon::Warning);
    return false;
}

void TrendWindow::AskAndSavePicture()
{
    // The time in the name keeps proposals apart to the second and has no colons, which Windows
    // does not allow in file names.
    const QString proposed =
        QDir(folders_.Folder())
            .filePath(QStringLiteral("数据曲线-%1.png")
                          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString path =
        files_.SaveFileName(this, QStringLiteral("保存图片"), proposed, QStringLiteral("PNG 图片 (*.png)"));
    if (path.isEmpty())
        return;
    // Remembered before saving, so the next dialog starts in this folder even if the save fails.
    folders_.Remember(path);
    SavePicture(path);
}

void TrendWindow::AskAndOpen()
{
    const QString path = files_.OpenFileName(this, QStringLiteral("打开记录文件"), folders_.Folder(),
                                             QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)"));
    if (path.isEmpty())
        return;
    folders_.Remember(path);
    OpenFile(path);
}

void TrendWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Without acceptance here Qt sends no drop. The file's type is not checked: OpenFile shows a
    // message for one that cannot be loaded.
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.first().isLocalFile())
        event->acceptProposedAction();
}

void TrendWindow::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // The size is tested first, as first() needs a list that is not empty.
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    OpenFile(urls.first().toLocalFile());
}

}  // namespace zt
