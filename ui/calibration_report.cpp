#include "calibration_report.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <optional>

namespace zt {

namespace {

constexpr int kDpi = 300;

QString Fixed(const std::optional<double>& v, int decimals)
{
    return v ? QString::number(*v + 0.0, 'f', decimals) : QStringLiteral("—");
}

QString Signed(const std::optional<double>& v, int decimals)
{
    if (!v)
        return QStringLiteral("—");
    const QString text = QString::number(*v + 0.0, 'f', decimals);
    return *v > 0 && text != QString::number(0.0, 'f', decimals) ? QLatin1Char('+') + text : text;
}

// Pen, fonts and a cursor down the page, in the writer's pixels.
class Page {
public:
    explicit Page(QPainter& painter, double width) : p_(painter), width_(width) {}

    static double Mm(double mm) { return mm * kDpi / 25.4; }
    double Width() const { return width_; }
    double Y() const { return y_; }
    void Down(double mm) { y_ += Mm(mm); }

    QFont Font(double points, bool bold = false) const
    {
        QFont f = p_.font();
        f.setPointSizeF(points);
        f.setBold(bold);
        return f;
    }
    // A line of text at x (mm from the left margin); returns its height.
    double Text(double xMm, const QString& text, double points, bool bold = false, QColor colour = Qt::black)
    {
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
        p_.setPen(colour);
        const QRectF box(Mm(xMm), y_, width_ - Mm(xMm), 100000);
        const QRectF used = p_.boundingRect(box, Qt::TextWordWrap, text);
        p_.drawText(box, Qt::TextWordWrap, text);
        y_ += used.height();
    }
    void Rule(double thickness = 0.3, QColor colour = Qt::black)
    {
        p_.setPen(QPen(colour, Mm(thickness)));
        p_.drawLine(QPointF(0, y_), QPointF(width_, y_));
    }
    // A caption and its value on one line, the value at xValueMm.
    void Field(const QString& caption, const QString& value, double xValueMm = 46)
    {
        Text(0, caption, 9.5, false, QColor(0x44, 0x44, 0x44));
        const double h = Text(xValueMm, value, 10.5);
        y_ += h + Mm(1.2);
    }

    QPainter& Painter() { return p_; }

private:
    QPainter& p_;
    double width_;
    double y_ = 0;
};

QString SourceText(const std::vector<CalResult>& results)
{
    if (results.empty())
        return QStringLiteral("—");
    const std::string& s = results.front().referenceSource;
    if (s == "typed")
        return QStringLiteral("输入的参考值 (typed by the operator)");
    return QStringLiteral("参考传感器 %1 (reference %1)").arg(QString::fromStdString(s));
}

QString RuleText(const CalibrationReport& r)
{
    QStringList spreads;
    for (int row : r.rows) {
        const CalQuantity& q = kCalQuantities[static_cast<std::size_t>(row)];
        spreads << QStringLiteral("%1 %2 %3")
                       .arg(CalQuantityName(row))
                       .arg(r.rule.spread[static_cast<std::size_t>(row)], 0, 'f', 2)
                       .arg(QString::fromUtf8(q.unit));
    }
    return QStringLiteral("最近 %1 个读数（%2 s 窗口，每 %3 s 一个）的波动不超过 %4；最长等待 %5 s")
        .arg(r.rule.Readings())
        .arg(r.rule.windowS, 0, 'g', 4)
        .arg(r.rule.intervalS, 0, 'g', 4)
        .arg(spreads.join(QStringLiteral("，")))
        .arg(r.rule.limitS, 0, 'g', 6);
}

void Table(Page& page, const CalibrationReport& report)
{
    struct Column {
        const char* head;
        const char* sub;
        double share;
    };
    const Column columns[] = {
        {"量", "Quantity", 1.15},    {"参考值", "Reference", 0.9},
        {"校准前", "As found", 0.9}, {"调整 (原→新偏移)", "Adjustment", 1.5},
        {"校准后", "As left", 0.9},  {"误差", "Error after", 0.9},
        {"允差", "Tolerance", 1.2},  {"结果", "Result", 0.75},
    };
    double total = 0;
    for (const Column& c : columns)
        total += c.share;
    std::vector<double> x{0};
    for (const Column& c : columns)
        x.push_back(x.back() + c.share / total * page.Width());

    QPainter& p = page.Painter();
    const double headHeight = Page::Mm(11);
    const double rowHeight = Page::Mm(8);
    const double top = page.Y();
    p.fillRect(QRectF(0, top, page.Width(), headHeight), QColor(0xEE, 0xEE, 0xEE));
    for (std::size_t i = 0; i < std::size(columns); ++i) {
        const QRectF cell(x[i] + Page::Mm(1.2), top, x[i + 1] - x[i] - Page::Mm(2.4), headHeight);
        p.setPen(Qt::black);
        p.setFont(page.Font(9.5, true));
        p.drawText(cell.adjusted(0, Page::Mm(1), 0, -headHeight / 2), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf8(columns[i].head));
        p.setPen(QColor(0x55, 0x55, 0x55));
        p.setFont(page.Font(8));
        p.drawText(cell.adjusted(0, headHeight / 2, 0, -Page::Mm(1)), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf8(columns[i].sub));
    }
    double y = top + headHeight;
    for (const CalResult& r : report.results) {
        const QString unit = QString::fromUtf8(kCalQuantities[static_cast<std::size_t>(r.row)].unit);
        QString adjustment = QStringLiteral("—");
        if (r.oldOffset && r.newOffset && !r.write.empty())
            adjustment = QStringLiteral("%1 → %2").arg(Fixed(r.oldOffset, 2), Fixed(r.newOffset, 2));
        else if (r.oldOffset)
            adjustment = QStringLiteral("%1（未改）").arg(Fixed(r.oldOffset, 2));
        const QString cells[] = {
            CalQuantityLabel(r.row),
            Fixed(r.reference, 2),
            Fixed(r.asFound, 3),
            adjustment,
            Fixed(r.asLeft, 3),
            Signed(r.errorAfter, 3),
            QStringLiteral("± %1 %2").arg(r.tolerance, 0, 'f', 2).arg(unit),
            CalVerdictText(r.verdict),
        };
        for (std::size_t i = 0; i < std::size(cells); ++i) {
            const QRectF cell(x[i] + Page::Mm(1.2), y, x[i + 1] - x[i] - Page::Mm(2.4), rowHeight);
            const bool verdict = i + 1 == std::size(cells);
            p.setFont(page.Font(10, verdict));
            p.setPen(!verdict                        ? QColor(Qt::black)
                     : r.verdict == CalVerdict::Pass ? QColor(0x1B, 0x5E, 0x20)
                                                     : QColor(0xB7, 0x1C, 0x1C));
            p.drawText(cell, (i == 0 || i == 3 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, cells[i]);
        }
        y += rowHeight;
        p.setPen(QPen(QColor(0xBB, 0xBB, 0xBB), Page::Mm(0.2)));
        p.drawLine(QPointF(0, y), QPointF(page.Width(), y));
    }
    p.setPen(QPen(Qt::black, Page::Mm(0.3)));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0, top, page.Width(), y - top));
    page.Down((y - page.Y()) * 25.4 / kDpi + 3);
}

// Who, on a line; beside it the lines to sign and date, one below the other.
void SignatureLine(Page& page, const QString& role, const QString& name)
{
    QPainter& p = page.Painter();
    const QColor caption(0x44, 0x44, 0x44);
    p.setPen(QPen(Qt::black, Page::Mm(0.25)));
    auto line = [&](double fromMm) {
        const double y = page.Y() + Page::Mm(6);
        p.setPen(QPen(Qt::black, Page::Mm(0.25)));
        p.drawLine(QPointF(Page::Mm(fromMm), y), QPointF(fromMm < 100 ? Page::Mm(98) : page.Width(), y));
    };
    page.Text(0, role, 10);
    if (!name.isEmpty())
        page.Text(40, name, 10.5, true);
    line(40);
    page.Text(104, QStringLiteral("签名 Signature"), 9.5, false, caption);
    line(130);
    page.Down(10);
    page.Text(104, QStringLiteral("日期 Date"), 9.5, false, caption);
    line(130);
    page.Down(14);
}

}  // namespace

QString CalQuantityName(int row)
{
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
        QFile probe(path);
        if (!probe.open(QIODevice::WriteOnly)) {
            *why = probe.errorString();
            return false;
        }
    }
    QPdfWriter writer(path);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 16, 18, 14),
                                     QPageLayout::Millimeter));
    writer.setResolution(kDpi);
    writer.setTitle(QStringLiteral("校准报告 站 %1").arg(report.station));
    writer.setCreator(QCoreApplication::applicationName().isEmpty() ? QStringLiteral("zt55w31")
                                                                    : QCoreApplication::applicationName());
    QPainter painter;
    if (!painter.begin(&writer)) {
        *why = QStringLiteral("cannot write the file");
        return false;
    }
    Page page(painter, writer.width());
    const double bottom = writer.height();

    page.Text(0, QStringLiteral("传感器校准报告"), 18, true);
    const QString english = QStringLiteral("Calibration report");
    painter.setFont(page.Font(12));
    painter.setPen(QColor(0x44, 0x44, 0x44));
    painter.drawText(QRectF(0, page.Y(), page.Width(), Page::Mm(9)), Qt::AlignRight | Qt::AlignBottom, english);
    page.Down(11);
    page.Rule(0.5);
    page.Down(4);

    const QString date = report.results.empty() ? QStringLiteral("—") : QString::fromStdString(report.results[0].time);
    page.Field(QStringLiteral("仪器 Instrument"),
               QStringLiteral("ZT55W31 温湿度气压传感器，站号 %1 (station %1)").arg(report.station));
    page.Field(QStringLiteral("端口 Port"), report.port.isEmpty() ? QStringLiteral("—") : report.port);
    page.Field(QStringLiteral("日期 Date"), date);
    page.Field(QStringLiteral("方式 Procedure"), report.verifyOnly
                                                     ? QStringLiteral("仅核查，未写入偏移 (verification only)")
                                                     : QStringLiteral("单点调整：偏移 = 原偏移 + (参考值 − 校准前)"));
    page.Field(QStringLiteral("参考 Reference"), SourceText(report.results));
    page.Field(QStringLiteral("参考仪器 Ref. instrument"),
               report.who.instrument.empty() ? QStringLiteral("—") : QString::fromStdString(report.who.instrument));
    page.Text(0, QStringLiteral("稳定判据 Stability"), 9.5, false, QColor(0x44, 0x44, 0x44));
    {
        // The value column, wrapped.
        const double y = page.Y();
        page.Paragraph(46, RuleText(report), 10);
        if (page.Y() == y)
            page.Down(5);
    }
    page.Down(5);

    Table(page, report);

    // Reasons for everything but a plain pass.
    QStringList notes;
    for (const CalResult& r : report.results)
        if (!r.why.empty())
            notes << QStringLiteral("%1：%2").arg(CalQuantityLabel(r.row), QString::fromStdString(r.why));
    if (!notes.isEmpty()) {
        page.Text(0, QStringLiteral("说明 Notes"), 9.5, true);
        page.Down(5.5);
        for (const QString& n : notes)
            page.Paragraph(4, n, 9.5, QColor(0x33, 0x33, 0x33));
        page.Down(3);
    }
    const bool all =
        !report.results.empty() && std::all_of(report.results.begin(), report.results.end(),
                                               [](const CalResult& r) { return r.verdict == CalVerdict::Pass; });
    page.Text(0, QStringLiteral("结论 Result"), 10.5, true);
    page.Text(46, all ? QStringLiteral("全部合格 (all passed)") : QStringLiteral("有未合格项 (not all passed)"), 11,
              true, all ? QColor(0x1B, 0x5E, 0x20) : QColor(0xB7, 0x1C, 0x1C));
    page.Down(14);

    SignatureLine(page, QStringLiteral("操作员 Operator"), QString::fromStdString(report.who.operatorName));
    SignatureLine(page, QStringLiteral("审核 Reviewed by"), QString());

    // The foot of the page: where the lines of this report are kept.
    const double footY = bottom - Page::Mm(8);
    painter.setPen(QPen(QColor(0x99, 0x99, 0x99), Page::Mm(0.2)));
    painter.drawLine(QPointF(0, footY), QPointF(page.Width(), footY));
    painter.setFont(page.Font(8));
    painter.setPen(QColor(0x55, 0x55, 0x55));
    const QString record =
        report.recordPath.isEmpty()
            ? QStringLiteral("未记入记录文件")
            : QStringLiteral("记录文件 Record: %1").arg(QFileInfo(report.recordPath).absoluteFilePath());
    painter.drawText(QRectF(0, footY + Page::Mm(1), page.Width(), Page::Mm(6)), Qt::AlignLeft | Qt::AlignVCenter,
                     record);
    painter.drawText(QRectF(0, footY + Page::Mm(1), page.Width(), Page::Mm(6)), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("zt55w31 %1").arg(QCoreApplication::applicationVersion()));
    if (!painter.end()) {
        *why = QStringLiteral("the write failed");
        return false;
    }
    if (QFileInfo(path).size() <= 0) {
        *why = QStringLiteral("the file is empty");
        return false;
    }
    return true;
}

}  // namespace zt
