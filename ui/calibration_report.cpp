/*
 * Lays out a finished calibration run as an A4 PDF and supplies the Chinese names of quantities
 * and verdicts. WriteCalibrationReport renders the same report twice, first into memory to count
 * the pages and then into the file, so that the foot of a page can give the total. Render walks
 * from title to signatures with one Page object, whose cursor y_ is shared by the section
 * functions; a block asks Ensure for room before it draws, and Ensure closes the page and opens
 * the next. SetUp has to run on a writer before Render, since Page takes its size from it.
 */
#include "calibration_report.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <numeric>
#include <optional>

#include "calibration_reasons.h"

namespace zt {

namespace {

// Both the writer's resolution and Page::Mm use this value and have to agree, or millimetres come
// out at the wrong size. At 300, 25.4 mm is 300 pixels.
constexpr int kDpi = 300;
const QColor kCaption(0x44, 0x44, 0x44);
const QColor kPass(0x1B, 0x5E, 0x20);
const QColor kFail(0xB7, 0x1C, 0x1C);

// Adding 0.0 turns a negative zero into plain zero, so it is not printed with a minus sign. A
// missing value becomes a dash.
QString Fixed(const std::optional<double>& v, int decimals)
{
    return v ? QString::number(*v + 0.0, 'f', decimals) : QStringLiteral("—");
}

// The plus sign goes by the rounded text: with 3 decimals 0.012 gives "+0.012", but 0.0004 gives
// "0.000" without a sign.
QString Signed(const std::optional<double>& v, int decimals)
{
    if (!v)
        return QStringLiteral("—");
    const QString text = QString::number(*v + 0.0, 'f', decimals);
    return *v > 0 && text != QString::number(0.0, 'f', decimals) ? QLatin1Char('+') + text : text;
}

QString OrDash(const std::string& s) { return s.empty() ? QStringLiteral("—") : QString::fromStdString(s); }

// Pen, fonts and a cursor down the pages, in the writer's pixels. A block that would run past
// the foot of a page starts the next one; every page gets its foot with its number.
class Page {
public:
    // The writer's size is read once here, so its layout and resolution must be set beforehand.
    // The body ends 12 mm above the bottom margin and the foot's line lies 8 mm above it, which
    // leaves 4 mm between them.
    Page(QPainter& painter, QPdfWriter& writer, int total, QString number)
        : p_(painter), writer_(writer), width_(writer.width()), bottom_(writer.height() - Mm(12)), total_(total),
          number_(std::move(number))
    {
    }

    static double Mm(double mm) { return mm * kDpi / 25.4; }
    double Width() const { return width_; }
    double Y() const { return y_; }
    int Number() const { return page_; }
    // Moves the cursor without checking for the page's end; the caller has made room with Ensure.
    void Down(double mm) { y_ += Mm(mm); }
    void DownPx(double px) { y_ += px; }
    // Whether `px` more still go on this page (anything goes on an empty one).
    bool Fits(double px) const { return y_ + px <= bottom_ || y_ == 0; }
    // Room for `px` more on this page, else the next page.
    void Ensure(double px)
    {
        // The foot is drawn before newPage, because the painter cannot return to a page it has
        // left. A block taller than a page does not turn pages for ever: at y_ == 0 Fits accepts
        // it.
        if (Fits(px))
            return;
        Foot();
        writer_.newPage();
        ++page_;
        y_ = 0;
    }
    // Ensure draws the foot of pages it leaves, so the last page needs this call before the
    // painter ends.
    void Finish() { Foot(); }

    QFont Font(double points, bool bold = false) const
    {
        QFont f = p_.font();
        f.setPointSizeF(points);
        f.setBold(bold);
        return f;
    }
    // Measured for the painter's device, so the height is in the writer's pixels like y_ and not
    // in screen pixels.
    double LineHeight(double points) const { return QFontMetricsF(Font(points), p_.device()).height(); }
    // A line of text at x (mm from the left margin); returns its height.
    double Text(double xMm, const QString& text, double points, bool bold = false, QColor colour = Qt::black)
    {
        // Neither moves the cursor nor turns the page, so several texts can share a line; the
        // caller adds the returned height when the line is done. drawText takes a baseline, hence
        // the ascent added to y_.
        p_.setFont(Font(points, bold));
        p_.setPen(colour);
        const QFontMetricsF fm(p_.font(), p_.device());
        p_.drawText(QPointF(Mm(xMm), y_ + fm.ascent()), text);
        return fm.height();
    }
    // Text wrapped in a box from x to the right margin; the cursor goes below it.
    void Paragraph(double xMm, const QString& text, double points, QColor colour = Qt::black)
    {
        p_.setFont(Font(points));
        // The box is far taller than a page so that the width alone decides the wrapping; the
        // height really used comes back from boundingRect.
        const QRectF box(Mm(xMm), y_, width_ - Mm(xMm), 100000);
        const QRectF used = p_.boundingRect(box, Qt::TextWordWrap, text);
        Ensure(used.height());
        p_.setPen(colour);
        p_.drawText(QRectF(Mm(xMm), y_, width_ - Mm(xMm), used.height()), Qt::TextWordWrap, text);
        y_ += used.height();
    }
    void Rule(double thickness = 0.3, QColor colour = Qt::black)
    {
        p_.setPen(QPen(colour, Mm(thickness)));
        p_.drawLine(QPointF(0, y_), QPointF(width_, y_));
    }
    // A caption and its value, the value wrapped at xValueMm.
    void Field(const QString& caption, const QString& value, double xValueMm = 46)
    {
        p_.setFont(Font(10.5));
        const QRectF box(Mm(xValueMm), y_, width_ - Mm(xValueMm), 100000);
        // The value is measured first, with the caption's line height as the least, so an empty
        // value still takes up a line and the next field does not overlap the caption.
        const double h = std::max(p_.boundingRect(box, Qt::TextWordWrap, value).height(), LineHeight(9.5));
        Ensure(h);
        Text(0, caption, 9.5, false, kCaption);
        p_.setPen(Qt::black);
        // Set again because Text has just chosen the caption's font, and a page turned by Ensure
        // leaves the foot's font behind.
        p_.setFont(Font(10.5));
        p_.drawText(QRectF(Mm(xValueMm), y_, width_ - Mm(xValueMm), h), Qt::TextWordWrap, value);
        y_ += h + Mm(1.0);
    }

    QPainter& Painter() { return p_; }

private:
    // Sits at a fixed place below bottom_, so it takes no room from the body and the digits of the
    // total cannot shift the layout between the two passes. It leaves its own pen and font set on
    // the painter.
    void Foot()
    {
        const double footY = writer_.height() - Mm(8);
        p_.setPen(QPen(QColor(0x99, 0x99, 0x99), Mm(0.2)));
        p_.drawLine(QPointF(0, footY), QPointF(width_, footY));
        p_.setFont(Font(8));
        p_.setPen(QColor(0x55, 0x55, 0x55));
        const QRectF line(0, footY + Mm(1), width_, Mm(6));
        p_.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("报告编号 %1").arg(number_));
        p_.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter,
                    QStringLiteral("第 %1 页，共 %2 页").arg(page_).arg(total_));
        p_.drawText(line, Qt::AlignRight | Qt::AlignVCenter,
                    QStringLiteral("zt55w31 %1").arg(QCoreApplication::applicationVersion()));
    }

    QPainter& p_;
    QPdfWriter& writer_;
    double width_;
    double bottom_;
    int total_;
    QString number_;
    double y_ = 0;
    int page_ = 1;
};

// Text with its look; a cell given as {text} alone is black and not bold.
struct Cell {
    QString text;
    QColor colour = Qt::black;
    bool bold = false;
};

// A table whose columns are as wide as their widest text (headings included), the rest of the
// width shared out; when the texts are wider than the page, the font shrinks until they fit, so
// no cell is ever cut.
void Table(Page& page, const std::vector<std::pair<QString, QString>>& heads, const std::vector<std::vector<Cell>>& rows)
{
    QPainter& p = page.Painter();
    const double pad = Page::Mm(2.4);
    double points = 9.5;
    std::vector<double> need(heads.size());
    // Each round measures the columns at the present size, bold cells with the bold font. Sizes go
    // 9.5, 9.0 and so on in half points; the first that fits the page is taken, and 5.5 is
    // accepted whatever the sum. heads must not be empty, and a row needs as many cells as there
    // are heads, since row[i] is read without a check.
    for (;;) {
        for (std::size_t i = 0; i < heads.size(); ++i) {
            const QFontMetricsF bold(page.Font(points, true), p.device()), plain(page.Font(points), p.device()),
                sub(page.Font(points - 1.5), p.device());
            need[i] = std::max(bold.horizontalAdvance(heads[i].first), sub.horizontalAdvance(heads[i].second));
            for (const auto& row : rows)
                need[i] = std::max(need[i], (row[i].bold ? bold : plain).horizontalAdvance(row[i].text));
            need[i] += pad;
        }
        const double sum = std::accumulate(need.begin(), need.end(), 0.0);
        if (sum <= page.Width() || points < 6) {
            // Spare width is shared evenly: on a 174 mm page, ten columns needing 154 mm get 2 mm
            // more each. When the sum is too wide, extra is negative and the max leaves the
            // columns as they are.
            const double extra = (page.Width() - sum) / static_cast<double>(need.size());
            for (double& n : need)
                n += std::max(0.0, extra);
            break;
        }
        points -= 0.5;
    }
    // Column edges, one more than there are columns: widths 30 and 20 give 0, 30, 50. Cells use
    // x[i + 1] as their right edge.
    std::vector<double> x{0};
    for (double n : need)
        x.push_back(x.back() + n);

    const double headHeight = page.LineHeight(points) + page.LineHeight(points - 1.5) + Page::Mm(1.5);
    const double rowHeight = page.LineHeight(points) + Page::Mm(1.6);
    // Keeps the heading together with the first rows, up to four; a table of two rows asks for
    // two.
    page.Ensure(headHeight + rowHeight * static_cast<double>(std::min<std::size_t>(rows.size(), 4)));
    // Draws the two-line heading, main text in the upper half and the smaller one below, and moves
    // the cursor under it. It returns where the heading began, which is the top of the outline on
    // this page.
    auto head = [&] {
        const double top = page.Y();
        p.fillRect(QRectF(0, top, page.Width(), headHeight), QColor(0xEE, 0xEE, 0xEE));
        for (std::size_t i = 0; i < heads.size(); ++i) {
            const QRectF cell(x[i] + pad / 2, top, x[i + 1] - x[i] - pad, headHeight);
            const auto align = (i == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
            p.setPen(Qt::black);
            p.setFont(page.Font(points, true));
            p.drawText(cell.adjusted(0, Page::Mm(0.5), 0, -headHeight / 2), align, heads[i].first);
            p.setPen(QColor(0x55, 0x55, 0x55));
            p.setFont(page.Font(points - 1.5));
            p.drawText(cell.adjusted(0, headHeight / 2, 0, -Page::Mm(0.5)), align, heads[i].second);
        }
        page.DownPx(headHeight);
        return top;
    };
    double top = head();
    // Captures top by reference, so after a page turn it outlines the part that began with the new
    // heading. It has to be drawn last, when page.Y() is the foot of the part.
    auto frame = [&] {
        p.setPen(QPen(Qt::black, Page::Mm(0.3)));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(0, top, page.Width(), page.Y() - top));
    };
    for (const auto& row : rows) {
        // The outline is drawn while the old page is still open; Ensure then turns the page, as
        // the same height has just failed to fit.
        if (!page.Fits(rowHeight)) {
            // The part left on this page keeps its outline; the next part gets the heading again.
            frame();
            page.Ensure(rowHeight);
            top = head();
        }
        for (std::size_t i = 0; i < row.size(); ++i) {
            const QRectF cell(x[i] + pad / 2, page.Y(), x[i + 1] - x[i] - pad, rowHeight);
            p.setFont(page.Font(points, row[i].bold));
            p.setPen(row[i].colour);
            p.drawText(cell, (i == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, row[i].text);
        }
        page.DownPx(rowHeight);
        p.setPen(QPen(QColor(0xBB, 0xBB, 0xBB), Page::Mm(0.2)));
        p.drawLine(QPointF(0, page.Y()), QPointF(page.Width(), page.Y()));
    }
    frame();
    page.Down(3);
}

// A heading above a block of the report.
void Heading(Page& page, const QString& text)
{
    // Asks for three line heights for a one-line heading, so it is not squeezed into the last line
    // of a page.
    page.Ensure(page.LineHeight(10.5) * 3);
    page.DownPx(page.Text(0, text, 10.5, true));
    page.Down(1);
}

// Reads the first result and takes its source for the whole run. A source "station 5" becomes "站
// 5", and arg puts it in both places where %1 stands.
QString SourceText(const std::vector<CalResult>& results)
{
    if (results.empty())
        return QStringLiteral("—");
    const std::string& s = results.front().referenceSource;
    if (s == "typed")
        return QStringLiteral("输入的参考值 (typed by the operator)");
    return QStringLiteral("参考传感器 %1 (reference %1)")
        .arg(QString::fromStdString(s).replace(QStringLiteral("station"), QStringLiteral("站")));
}

QString RuleText(const CalibrationReport& r)
{
    QStringList limits;
    // Goes through the rows of this run, so the limits of other quantities are not printed.
    for (int row : r.rows) {
        const auto i = static_cast<std::size_t>(row);
        const QString unit = QString::fromUtf8(kCalQuantities[i].unit);
        limits << QStringLiteral("%1 波动 ≤ %2 %3、斜率 ≤ %4 %3/min")
                      .arg(CalQuantityName(row))
                      .arg(r.rule.spread[i], 0, 'f', 2)
                      .arg(unit)
                      .arg(r.rule.slopePerMin[i], 0, 'f', 2);
    }
    // The 'g' format drops trailing zeros: a window of 60.0 s prints as 60 and an interval of 2.5
    // s stays 2.5.
    return QStringLiteral("最近 %1 个读数（%2 s 窗口，每 %3 s 一个）：%4；最长等待 %5 s")
        .arg(r.rule.Readings())
        .arg(r.rule.windowS, 0, 'g', 4)
        .arg(r.rule.intervalS, 0, 'g', 4)
        .arg(limits.join(QStringLiteral("；")))
        .arg(r.rule.limitS, 0, 'g', 6);
}

// Three states: no judgement made gives a dash, which must not be confused with a judgement of out
// of tolerance.
QString FoundVerdict(const CalResult& r)
{
    if (!r.foundInTolerance)
        return QStringLiteral("—");
    return *r.foundInTolerance ? QStringLiteral("允差内") : QStringLiteral("超差");
}

void Results(Page& page, const CalibrationReport& report)
{
    std::vector<std::vector<Cell>> rows;
    for (const CalResult& r : report.results) {
        const QString unit = QString::fromUtf8(kCalQuantities[static_cast<std::size_t>(r.row)].unit);
        // The arrow needs r.write filled as well as both offsets. With an old offset of 0.00, a
        // new one of 0.35 and an empty write, the cell reads "0.00（未改）", so a planned offset is
        // not shown as a change. Without an old offset the dash stays.
        QString adjustment = QStringLiteral("—");
        if (r.oldOffset && r.newOffset && !r.write.empty())
            adjustment = QStringLiteral("%1 → %2").arg(Fixed(r.oldOffset, 2), Fixed(r.newOffset, 2));
        else if (r.oldOffset)
            adjustment = QStringLiteral("%1（未改）").arg(Fixed(r.oldOffset, 2));
        // Whatever is not Pass is shown in the failing colour, NotAdjusted and the in-between
        // states included.
        const QColor verdict = r.verdict == CalVerdict::Pass ? kPass : kFail;
        // Ten cells in the order of the ten heads passed to Table below; adding or moving a column
        // means changing both lists.
        rows.push_back({{CalQuantityLabel(r.row)},
                        {Fixed(r.reference, 2)},
                        {Fixed(r.asFound, 3)},
                        {FoundVerdict(r), r.foundInTolerance && !*r.foundInTolerance ? kFail : QColor(Qt::black)},
                        {adjustment},
                        {Fixed(r.asLeft, 3)},
                        {Signed(r.errorAfter, 3)},
                        {r.uncertainty ? QStringLiteral("%1").arg(r.uncertainty->Expanded(), 0, 'f', 3)
                                       : QStringLiteral("—")},
                        {QStringLiteral("± %1 %2").arg(r.tolerance, 0, 'f', 2).arg(unit)},
                        {CalVerdictText(r.verdict), verdict, true}});
    }
    Table(page,
          {{QStringLiteral("量"), QStringLiteral("Quantity")},
           {QStringLiteral("参考值"), QStringLiteral("Reference")},
           {QStringLiteral("校准前"), QStringLiteral("As found")},
           {QStringLiteral("校准前判定"), QStringLiteral("As-found verdict")},
           {QStringLiteral("调整 (原→新偏移)"), QStringLiteral("Adjustment")},
           {QStringLiteral("校准后"), QStringLiteral("As left")},
           {QStringLiteral("误差"), QStringLiteral("Error")},
           {QStringLiteral("U (k=2)"), QStringLiteral("Uncertainty")},
           {QStringLiteral("允差"), QStringLiteral("Tolerance")},
           {QStringLiteral("结果"), QStringLiteral("Result")}},
          rows);
}

void Windows(Page& page, const CalibrationReport& report)
{
    std::vector<std::vector<Cell>> rows;
    for (const CalResult& r : report.results) {
        const QString unit = QString::fromUtf8(kCalQuantities[static_cast<std::size_t>(r.row)].unit);
        // Adds a line for a window that exists, so a result gives none, one or two lines.
        auto add = [&](const QString& phase, const std::optional<CalWindow>& w, const std::string& when) {
            if (!w)
                return;
            rows.push_back({{CalQuantityLabel(r.row)},
                            {phase},
                            {QString::fromStdString(when)},
                            {QString::number(w->n)},
                            {QString::number(w->mean, 'f', 3)},
                            {QString::number(w->sd, 'f', 4)},
                            {QStringLiteral("%1 %2/min").arg(Signed(w->slopePerMin, 3), unit)}});
        };
        add(QStringLiteral("校准前"), r.foundWindow, r.foundTime);
        add(QStringLiteral("校准后"), r.leftWindow, r.leftTime);
    }
    // Returns before the heading is drawn, so a run without windows leaves no empty section.
    if (rows.empty())
        return;
    Heading(page, QStringLiteral("读数统计 Readings of each window"));
    Table(page,
          {{QStringLiteral("量"), QStringLiteral("Quantity")},
           {QStringLiteral("阶段"), QStringLiteral("Window")},
           {QStringLiteral("时间"), QStringLiteral("Taken at")},
           {QStringLiteral("n"), QStringLiteral("Readings")},
           {QStringLiteral("平均值"), QStringLiteral("Mean")},
           {QStringLiteral("标准差"), QStringLiteral("Std. dev.")},
           {QStringLiteral("斜率"), QStringLiteral("Slope")}},
          rows);
}

void Budget(Page& page, const CalibrationReport& report)
{
    std::vector<std::vector<Cell>> rows;
    for (const CalResult& r : report.results) {
        if (!r.uncertainty)
            continue;
        const CalUncertainty& u = *r.uncertainty;
        // A reference uncertainty of 0 means none was given; the cell then says so instead of
        // showing 0.0000, which would read as a perfect reference.
        const bool stated = report.referenceUncertainty[static_cast<std::size_t>(r.row)] > 0;
        auto n = [](double v) { return QString::number(v, 'f', 4); };
        rows.push_back({{CalQuantityLabel(r.row)},
                        {stated ? n(u.reference) : QStringLiteral("未给出")},
                        {n(u.resolution)},
                        {n(u.repeatability)},
                        {n(u.stability)},
                        {n(u.Combined())},
                        {n(u.Expanded()), Qt::black, true}});
    }
    if (rows.empty())
        return;
    Heading(page, QStringLiteral("不确定度评定 Uncertainty budget"));
    Table(page,
          {{QStringLiteral("量"), QStringLiteral("Quantity")},
           {QStringLiteral("参考 U/2"), QStringLiteral("Reference")},
           {QStringLiteral("分辨力"), QStringLiteral("Resolution")},
           {QStringLiteral("重复性 s/√n"), QStringLiteral("Repeatability")},
           {QStringLiteral("稳定性"), QStringLiteral("Stability")},
           {QStringLiteral("合成 u_c"), QStringLiteral("Combined")},
           {QStringLiteral("扩展 U (k=2)"), QStringLiteral("Expanded")}},
          rows);
    // Fixed text, not derived from the code that fills the table, so it has to be kept in step
    // with CalUncertainty by hand. By the formula printed here the resolution part is 0.01/√12,
    // about 0.0029 at the table's four decimals.
    page.Paragraph(0,
                   QStringLiteral("u_c = √(u参考² + u分辨力² + u重复性² + u稳定性²)，U = 2·u_c（约 95 %）。"
                                  "u参考 = 参考仪器证书给出的 U/2；u分辨力 = 0.01/√12（传感器的分辨力 0.01，均匀分布）；"
                                  "u重复性 = s/√n（窗口内读数的标准差）；u稳定性 = |斜率| × 窗口/2/√3（窗口内漂移使平均值"
                                  "滞后，均匀分布）。"),
                   8.5, QColor(0x33, 0x33, 0x33));
    page.Down(2);
}

// Who, and beside it the lines to sign and to date.
void SignatureLine(Page& page, const QString& role, const QString& name)
{
    QPainter& p = page.Painter();
    // The texts and lines below are all placed from one cursor position, and the 12 mm asked for
    // here are the ones moved at the end.
    page.Ensure(Page::Mm(12));
    auto line = [&](double fromMm, double toMm) {
        const double y = page.Y() + Page::Mm(6);
        p.setPen(QPen(Qt::black, Page::Mm(0.25)));
        p.drawLine(QPointF(Page::Mm(fromMm), y), QPointF(std::min(Page::Mm(toMm), page.Width()), y));
    };
    page.Text(0, role, 10);
    if (!name.isEmpty())
        page.Text(32, name, 10.5, true);
    page.Text(78, QStringLiteral("签名 Signature"), 9.5, false, kCaption);
    line(102, 134);
    page.Text(137, QStringLiteral("日期 Date"), 9.5, false, kCaption);
    // The end of 1000 mm is cut to the page's width by line(), so the date line runs to the right
    // margin.
    line(153, 1000);
    page.Down(12);
}

// The report on the writer's pages; returns the number of pages it took.
int Render(QPdfWriter& writer, const CalibrationReport& report, int total)
{
    // Returns 0 when the painter cannot begin, which no finished layout can return, as pages are
    // counted from 1.
    QPainter painter;
    if (!painter.begin(&writer))
        return 0;
    const QString number = QString::fromStdString(CalReportNumber(report.who, report.station));
    Page page(painter, writer, total, number);

    // Text leaves the cursor alone, so the English title is drawn on the same line at the right
    // before Down moves on.
    page.Text(0, QStringLiteral("传感器校准报告"), 18, true);
    painter.setFont(page.Font(12));
    painter.setPen(kCaption);
    painter.drawText(QRectF(0, page.Y(), page.Width(), Page::Mm(9)), Qt::AlignRight | Qt::AlignBottom,
                     QStringLiteral("Calibration report"));
    page.Down(10);
    painter.setFont(page.Font(10, true));
    painter.setPen(Qt::black);
    painter.drawText(QRectF(0, page.Y(), page.Width(), Page::Mm(6)), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("报告编号 No. %1").arg(number));
    page.Down(7);
    page.Rule(0.5);
    page.Down(3);

    const auto tag = report.who.tags.find(report.station);
    page.Field(QStringLiteral("仪器 Instrument"),
               QStringLiteral("ZT55W31 温湿度气压传感器，站号 %1 (station %1)").arg(report.station));
    page.Field(QStringLiteral("传感器编号 Tag / S/N"),
               tag == report.who.tags.end() ? QStringLiteral("—") : QString::fromStdString(tag->second));
    page.Field(QStringLiteral("端口 Port"), report.port.isEmpty() ? QStringLiteral("—") : report.port);
    // The time of the first result stands for the run; its first ten characters are the date used
    // below.
    const QString date = report.results.empty() ? QStringLiteral("—")
                                                : QString::fromStdString(ToTheSecond(report.results[0].time));
    // By the printed rule, an old offset of 0.20, a reference of 25.00 and an as-found of 25.30
    // give a new offset of -0.10.
    page.Field(QStringLiteral("方式 Procedure"), report.verifyOnly
                                                     ? QStringLiteral("仅核查，未写入偏移 (verification only)")
                                                     : QStringLiteral("单点调整：偏移 = 原偏移 + (参考值 − 校准前)"));
    page.Field(QStringLiteral("参考 Reference"), SourceText(report.results));
    page.Field(QStringLiteral("参考仪器 Ref. instrument"), OrDash(report.who.instrument));
    QString due = OrDash(report.who.due);
    // Compared with the day of the run and not with the present day, so saving the report again
    // later does not change the remark. A due date on the day itself is not marked as passed.
    if (!report.who.due.empty() && report.who.due < date.left(10).toStdString())
        due += QStringLiteral("（已过期，经操作员确认）");
    page.Field(QStringLiteral("证书编号 Certificate"),
               QStringLiteral("%1；有效期至 %2").arg(OrDash(report.who.certificate), due));
    page.Field(QStringLiteral("环境条件 Ambient"),
               report.who.ambient.empty() ? QStringLiteral("未记录") : QString::fromStdString(report.who.ambient));
    page.Field(QStringLiteral("稳定判据 Stability"), RuleText(report));
    page.Down(3);

    Results(page, report);
    page.Paragraph(0,
                   QStringLiteral("判定规则 Decision rule：简单接受——|校准后 − 参考值| ≤ 允差为合格（仅核查时以校准前"
                                  "判定）；扩展不确定度 U (k=2) 列出供参考，不从允差中扣除（风险共担，ILAC-G8）。"
                                  "校准前判定：|校准前 − 参考值| ≤ 允差为允差内。"),
                   9, QColor(0x22, 0x22, 0x22));
    page.Down(3);
    Windows(page, report);
    Budget(page, report);

    QStringList notes;
    for (const CalResult& r : report.results)
        if (!r.why.empty())
            notes << QStringLiteral("%1：%2").arg(CalQuantityLabel(r.row), CalReasonText(r.why));
    if (!notes.isEmpty()) {
        Heading(page, QStringLiteral("说明 Notes"));
        for (const QString& n : notes)
            page.Paragraph(4, n, 9.5, QColor(0x33, 0x33, 0x33));
        page.Down(3);
    }
    // The test for results comes first because all_of is true for an empty list, and a run without
    // results must not read as all passed.
    const bool all =
        !report.results.empty() && std::all_of(report.results.begin(), report.results.end(),
                                               [](const CalResult& r) { return r.verdict == CalVerdict::Pass; });
    // Keeps the conclusion and both signature lines on one page. The fixed steps below add up to
    // 35 mm (8, 3 and twice 12), which leaves 9 mm for the record field.
    page.Ensure(Page::Mm(44));
    page.Text(0, QStringLiteral("结论 Result"), 10.5, true);
    page.Text(46, all ? QStringLiteral("全部合格 (all passed)") : QStringLiteral("有未合格项 (not all passed)"), 11,
              true, all ? kPass : kFail);
    page.Down(8);
    page.Field(QStringLiteral("记录文件 Record"),
               report.recordPath.isEmpty() ? QStringLiteral("未记入记录文件")
                                           : QFileInfo(report.recordPath).absoluteFilePath());
    page.Down(3);
    SignatureLine(page, QStringLiteral("操作员 Operator"), QString::fromStdString(report.who.operatorName));
    SignatureLine(page, QStringLiteral("审核 Reviewed by"), QString());
    // The last foot has to be drawn while the painter is active; ending the painter then completes
    // the document before the caller looks at the file's size.
    page.Finish();
    const int pages = page.Number();
    painter.end();
    return pages;
}

void SetUp(QPdfWriter& writer, const CalibrationReport& report)
{
    // On A4 the margins leave an area 174 mm wide and 275 mm high. Both passes go through here, so
    // they get the same area and break pages at the same places.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 14, 18, 8),
                                     QPageLayout::Millimeter));
    writer.setResolution(kDpi);
    writer.setTitle(QStringLiteral("校准报告 %1").arg(QString::fromStdString(CalReportNumber(report.who, report.station))));
    writer.setCreator(QCoreApplication::applicationName().isEmpty() ? QStringLiteral("zt55w31")
                                                                    : QCoreApplication::applicationName());
}

}  // namespace

QString CalQuantityName(int row)
{
    // Checked before the cast, as a negative row would turn into a huge index. A row outside the
    // table gives an empty name.
    if (row < 0 || row >= static_cast<int>(kCalQuantities.size()))
        return QString();
    return QString::fromUtf8(kCalQuantities[static_cast<std::size_t>(row)].shownName);
}

QString CalQuantityLabel(int row)
{
    if (row < 0 || row >= static_cast<int>(kCalQuantities.size()))
        return QString();
    return QStringLiteral("%1 (%2)").arg(CalQuantityName(row),
                                         QString::fromUtf8(kCalQuantities[static_cast<std::size_t>(row)].unit));
}

QString CalVerdictText(CalVerdict verdict)
{
    // There is no default, so a compiler can warn when a new verdict has no text; a value outside
    // the enum falls through to the empty string.
    switch (verdict) {
    case CalVerdict::Pass:
        return QStringLiteral("合格");
    case CalVerdict::Fail:
        return QStringLiteral("不合格");
    case CalVerdict::NotAdjusted:
        return QStringLiteral("未调整");
    case CalVerdict::Writing:
        return QStringLiteral("写入中");
    case CalVerdict::Adjusted:
        return QStringLiteral("已写入");
    case CalVerdict::Restoring:
        return QStringLiteral("恢复中");
    }
    return QString();
}

bool WriteCalibrationReport(const QString& path, const CalibrationReport& report, QString* why)
{
    // Said here, in the system's words; the painter would only warn that it could not begin.
    {
        // WriteOnly empties a file that already exists, so an earlier report at this path is gone
        // even if a later step fails. The block closes the probe before QPdfWriter opens the same
        // path. why is written on failure without a null check and left alone on success.
        QFile probe(path);
        if (!probe.open(QIODevice::WriteOnly)) {
            *why = probe.errorString();
            return false;
        }
    }
    // Laid out once to count the pages, so that each page can say "of N".
    QBuffer scratch;
    scratch.open(QIODevice::WriteOnly);
    int pages = 0;
    {
        QPdfWriter counting(&scratch);
        SetUp(counting, report);
        // The total of 1 is a filler, since this pass exists to find the number; the result goes
        // to scratch and is dropped.
        pages = Render(counting, report, 1);
    }
    QPdfWriter writer(path);
    SetUp(writer, report);
    // A second pass with a different page count is refused, because the totals printed at the foot
    // would then be wrong.
    if (pages == 0 || Render(writer, report, pages) != pages) {
        *why = QStringLiteral("无法写入该文件");
        return false;
    }
    // Looks at the file itself, as Render counts pages laid out and says nothing about bytes that
    // reached the disk.
    if (QFileInfo(path).size() <= 0) {
        *why = QStringLiteral("文件为空");
        return false;
    }
    return true;
}

}  // namespace zt
