/*
 * Turns an English calibration reason into Chinese by matching it against a table of anchored
 * patterns. Say tries the rows in order, fills the matching row's text from the captured groups,
 * and calls itself for groups that are reasons or words in their own right; a reason no row says
 * in full is split at "; " and its parts are said separately. CalReasonText falls back to the
 * English when Say returns nothing, while CalReasonKnown also demands Say's report that no part
 * lacked a row. Both share one table, built once.
 */
#include "calibration_reasons.h"

#include <QRegularExpression>
#include <vector>

namespace zt {

namespace {

// %n stands for the n-th captured group as it is; {n} for it said again through the table.
struct Words {
    // Has to fit a reason from end to end; its group numbers are the n used in the text.
    QRegularExpression pattern;
    // Say reads a single character after the mark, so n is one digit and a text can use at most
    // nine groups.
    QString text;
};

const std::vector<Words>& Table()
{
    // Built at the first call and kept, so the patterns are not compiled anew for each reason or
    // each level of Say's recursion.
    static const std::vector<Words> table = [] {
        // Order matters where two patterns fit one reason: the first that says all of it wins. A
        // group used as {n} needs literal words beside it in the pattern, otherwise Say would call
        // itself with the same string without end. Example: "never settled within 600 s:
        // temperature varied by 0.12 C over the last 30 readings (limit 0.05)" has six groups; {2}
        // goes through the table and becomes 温度, the others are copied, giving "在 600 s 内未稳定：最近 30
        // 个读数中温度波动 0.12 C（限值 0.05）".
        const std::pair<const char*, const char*> rows[] = {
            // The procedure's own.
            {"stopped by the operator while waiting for stable readings", "操作员在等待读数稳定时停止"},
            {"stopped by the operator after the write, before the as-left", "操作员在写入之后、校准后读数之前停止"},
            {"the operator declined the write", "操作员未同意写入"},
            {"no verdict", "无结论"},
            {"never settled within (\\S+) s", "在 %1 s 内未稳定"},
            {"never settled within (\\S+) s: only (\\d+) readings in a row", "在 %1 s 内未稳定：连续读数只有 %2 个"},
            {"never settled within (\\S+) s: (\\w+) varied by (\\S+) (\\S+) over the last (\\d+) readings \\(limit "
             "(\\S+)\\)",
             "在 %1 s 内未稳定：最近 %5 个读数中{2}波动 %3 %4（限值 %6）"},
            {"never settled within (\\S+) s: (\\w+) crept by (\\S+) (\\S+) over the last (\\d+) readings \\(limit "
             "(\\S+)\\)",
             "在 %1 s 内未稳定：最近 %5 个读数中{2}仍在变化，斜率 %3 %4（限值 %6）"},
            {"verify only, nothing written: as found (\\S+) from the reference",
             "仅核查，未写入：校准前与参考值相差 %1"},
            {"the offset would become (\\S+), outside -327.67..327.67", "偏移将为 %1，超出 -327.67..327.67"},
            {"the write's echo does not carry the offset written", "写入的回应与所写偏移不符"},
            {"read back (\\S+) after writing (\\S+)", "写入 %2 后读回 %1"},
            {"as left (\\S+) from the reference, beyond the tolerance", "校准后与参考值相差 %1，超出允差"},
            {"stopped answering: (.+)", "不再应答：{1}"},
            {"stopped answering at the write: (.+)", "写入时不再应答：{1}"},
            {"stopped answering at the read-back: (.+)", "读回时不再应答：{1}"},
            {"after the write, (.+)", "写入之后，{1}"},
            {"the reference, station (\\d+), (.+) \\(as found\\)", "参考传感器（站 %1）{2}（校准前）"},
            {"the reference, station (\\d+), (.+) \\(as left\\)", "参考传感器（站 %1）{2}（校准后）"},
            {"a reply without the measurements", "应答中没有测量值"},
            // Writes, their read-back and the old offset put back.
            {"the write was echoed, then the read-back got (.+): what it holds is unknown",
             "写入已得到回应，但读回时{1}：现值未知"},
            {"the write got (.+)", "写入时{1}"},
            {"the read-back got (.+): what it holds is unknown", "读回时{1}：现值未知"},
            {"the read-back got (.+)", "读回时{1}"},
            {"what it holds is unknown", "现值未知"},
            {"it holds (\\S+)", "现为 %1"},
            {"station (\\d+) stopped answering at the write of (\\w+)", "站 %1 在写入{2}时不再应答"},
            {"the old offset (\\S+) was put back and read back", "已写回原偏移 %1 并读回"},
            {"the old offset (\\S+) could not be put back: it holds (\\S+)", "未能写回原偏移 %1：现为 %2"},
            {"the old offset (\\S+) could not be put back, what it holds is unknown: (.+)",
             "未能写回原偏移 %1，现值未知：{2}"},
            {"the old offset was not put back: the record could not be written", "未写回原偏移：记录文件无法写入"},
            {"the new offset was kept as asked", "按要求保留了新偏移"},
            {"put back to (\\S+), read back", "已写回 %1 并读回"},
            {"could not put back (\\S+): (.+)", "未能写回 %1：{2}"},
            {"not sent: (.+)", "未发送：{1}"},
            {"the record could not be written", "记录文件无法写入"},
            {"stopped by the operator during the writes", "操作员在写入过程中停止"},
            {"stopped by the operator", "操作员停止"},
            {"the offset could not be read first: (.+)", "未能先读出偏移：{1}"},
            // Limits and the reference.
            {"the correction would be (\\S+) (\\S+), more than (\\S+) without leave to make a large one",
             "修正量将为 %1 %2，超过 %3，未获准进行大幅修正"},
            {"(\\w+) (\\S+) is outside the measuring range (\\S+) (\\S+)", "{1} %2 超出测量范围 %3 %4"},
            {"the reference, station (\\d+), reads (.+)", "参考传感器（站 %1）读数：{2}"},
            {"the reference, station (\\d+), moved by (\\S+) (\\S+) between the as-found and the as-left, more than "
             "the tolerance (\\S+)",
             "参考传感器（站 %1）在校准前与校准后之间变化了 %2 %3，超过允差 %4"},
            // An earlier run's unfinished write, noted beside the as-found, and the stage it ended at.
            {"writing", "正在写入"},
            {"adjusted", "已写入，待校准后读数"},
            {"restoring", "正在写回原偏移"},
            {"as found after run (\\S+) ended at \"(\\w+)\" \\(([^)]+)\\): not the state before that calibration",
             "校准前读数取自运行 %1 停在“{2}”（%3）之后：不是那次校准之前的状态"},
            {"as found after run (\\S+) ended at \"(\\w+)\" \\(([^)]+)\\): not the state before that calibration, "
             "holding (\\S+) at the start",
             "校准前读数取自运行 %1 停在“{2}”（%3）之后，开始时偏移为 %4：不是那次校准之前的状态"},
            {"as found after run (\\S+) ended at \"(\\w+)\" \\(([^)]+)\\): not the state before that calibration, "
             "holding an unknown offset at the start \\((.*)\\)",
             "校准前读数取自运行 %1 停在“{2}”（%3）之后，开始时偏移未知（{4}）：不是那次校准之前的状态"},
            {"no offset in the reply", "应答中没有偏移"},
            {"temperature", "温度"},
            {"humidity", "湿度"},
            {"pressure", "大气压力"},
            // The line's, as the window's link and the calibration's turn on it say them.
            {"no reply", "无应答"},
            {"no reply within (\\d+) ms", "%1 ms 内无应答"},
            {"incomplete reply: (\\d+) of (\\d+) bytes within (\\d+) ms", "%3 ms 内应答不完整：%1/%2 字节"},
            {"incomplete reply: (\\d+) bytes of unknown layout within (\\d+) ms", "%2 ms 内应答不完整：%1 字节，格式不明"},
            {"CRC error", "CRC 校验错误"},
            {"reply from station (\\d+)", "应答来自站 %1"},
            {"no reply from station (\\d+), only (\\d+) stray bytes", "站 %1 无应答，只有 %2 个杂散字节"},
            {"reply for function (\\S+) instead of (\\S+)", "应答的功能码为 %1，而不是 %2"},
            {"reply with (\\d+) data bytes where (\\d+) were asked for", "应答有 %1 个数据字节，请求的是 %2 个"},
            {"exception (\\S+): (.+)", "异常应答 %1：{2}"},
            {"illegal function", "非法功能"},
            {"illegal data address", "非法数据地址"},
            {"illegal data value", "非法数据值"},
            {"server device failure", "从站设备故障"},
            {"server device busy", "从站设备忙"},
            {"station (\\d+): (.+)", "站 %1：{2}"},
            // The record file's, as its check before a run says them.
            {"Is a directory", "这是一个文件夹"},
            {"not a regular file \\(a device or a pipe\\), so never a calibration record",
             "不是普通文件（是设备或管道），不能作为校准记录"},
            {"cannot read it to see what it holds: (.+)", "无法读取以确认其内容：{1}"},
            {"the file is not a calibration record of this program in the current format, and a calibration record "
             "is never overwritten: its first line is (\".*\"), not \".*\"; choose another file",
             "该文件不是本程序当前格式的校准记录，校准记录从不被覆盖：其第一行为 %1；请选择其他文件"},
            {"the write failed", "写入失败"},
            {"cannot open it for writing", "无法打开以写入"},
            // The system's words for a file, as strerror gives them on Linux.
            {"No space left on device", "磁盘空间已满"},
            {"Permission denied", "没有权限"},
            {"Read-only file system", "只读文件系统"},
            {"No such file or directory", "文件或文件夹不存在"},
            {"not sent: the window closed", "未发送：窗口已关闭"},
            {"no verdict: the window closed", "无结论：窗口已关闭"},
            {"not sent: (COM\\d+) was picked after the calibration began on (COM\\d+)",
             "未发送：校准在 %2 上开始后选择了 %1"},
            {"the port is not open", "串口未打开"},
            {"not sent: the port closed", "未发送：串口已关闭"},
            {"the line let the request go before its reply \\(another port picked\\?\\)",
             "应答到达之前线路放弃了请求（是否选择了其他串口？）"},
        };
        std::vector<Words> t;
        // Without the anchoring, the row "no reply" would also take "no reply within 500 ms" and
        // lose the time. The group that anchoredPattern wraps around the row does not capture, so
        // the row's own group numbers stay as written.
        for (const auto& [pattern, text] : rows)
            t.push_back({QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(pattern))),
                         QString::fromUtf8(text)});
        return t;
    }();
    return table;
}

// Empty when the table has no row for it; *whole false when a part of it has none (that part
// is kept as it is).
QString Say(const QString& why, bool* whole)
{
    // The first row that matched but left a part unsaid, kept as second best while later rows are
    // tried.
    QString partly;
    for (const Words& w : Table()) {
        const QRegularExpressionMatch m = w.pattern.match(why);
        if (!m.hasMatch())
            continue;
        QString out;
        bool all = true;
        for (qsizetype i = 0; i < w.text.size(); ++i) {
            const QChar c = w.text[i];
            const bool said = c == QLatin1Char('{');
            // The text is filled by hand in one pass, so a % or { inside a captured part is copied
            // and not taken for another mark. A mark with no digit after it is ordinary text.
            if ((c == QLatin1Char('%') || said) && i + 1 < w.text.size() && w.text[i + 1].isDigit()) {
                const QString part = m.captured(w.text[i + 1].digitValue());
                if (said) {
                    bool innerWhole = true;
                    const QString inner = Say(part, &innerWhole);
                    // One group without words of its own, or said only in part, makes this row
                    // incomplete; the flag is never set back to true for the row.
                    all = all && !inner.isEmpty() && innerWhole;
                    out += inner.isEmpty() ? part : inner;
                    i += 2;  // the digit and the closing brace
                } else {
                    out += part;
                    i += 1;
                }
                continue;
            }
            out += c;
        }
        // A partial match does not end the search. "not sent: the window closed" first fits "not
        // sent: (.+)", but "the window closed" has no row of its own, so the loop goes on and
        // reaches the row written for the whole sentence.
        if (all) {
            *whole = true;
            return out;
        }
        if (partly.isEmpty())
            partly = out;
    }
    // A reason and the notes after it ("...; the old offset 0.00 was put back and read back"):
    // each part said on its own.
    if (why.contains(QLatin1String("; "))) {
        // Reached after the rows have been tried on the whole reason, since a row may contain "; "
        // itself, as the one ending in "choose another file" does. The split also takes precedence
        // over a partial match found above. "no reply; it holds 0.50" becomes "无应答；现为 0.50".
        QStringList said;
        bool all = true;
        for (const QString& part : why.split(QLatin1String("; "))) {
            bool partWhole = true;
            const QString inner = Say(part, &partWhole);
            all = all && !inner.isEmpty() && partWhole;
            // A part with no row is put in as it stands, so the parts around it are still
            // translated in their order.
            said << (inner.isEmpty() ? part : inner);
        }
        *whole = all;
        return said.join(QStringLiteral("；"));
    }
    *whole = false;
    // Still empty when no row matched at all, which the callers read as a reason the table does
    // not have.
    return partly;
}

}  // namespace

// The whole flag is ignored on purpose of display: a reason said in part is still shown that way,
// and the English is used when Say gives nothing back. An empty reason comes back empty.
QString CalReasonText(const std::string& why)
{
    const QString text = QString::fromStdString(why);
    bool whole = true;
    const QString said = Say(text, &whole);
    return said.isEmpty() ? text : said;
}

// An empty reason counts as known, having nothing to translate. For others a text alone is not
// enough, because Say also returns one for a partial match; whole must have stayed true as well.
bool CalReasonKnown(const std::string& why)
{
    bool whole = true;
    return why.empty() || (!Say(QString::fromStdString(why), &whole).isEmpty() && whole);
}

}  // namespace zt
