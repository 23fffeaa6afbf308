#include "cycle_watch.h"

namespace zt {

namespace {

const QString kReasonLead = QStringLiteral("原因：");

// Why no usable reply came, for the operator: what the port dropped tells more than the link's
// timeout, which is all the link sees of a peer whose every frame is dropped.
QString Reason(const QString& problem, const PortDrops& drops)
{
    if (drops.frames > 0)
        return QStringLiteral("对方发来 %1 个帧，都不是本次请求的回复（事务号不符）").arg(drops.frames);
    if (drops.bytes > 0)
        return QStringLiteral("对方发来 %1 字节无法识别的数据（不是 Modbus TCP 帧）").arg(drops.bytes);
    static const struct {
        const char* english;  // how the link's words start
        const char* chinese;
    } kProblems[] = {
        {"no reply within", "设备在规定时间内没有回复"},
        {"CRC error", "回复的校验码（CRC）错误"},
        {"no reply from station", "收到的数据不是该设备的回复"},
        {"reply from station", "回复来自其他设备地址"},
        {"incomplete reply", "回复不完整"},
        {"exception", "设备拒绝了请求（异常回复）"},
    };
    for (const auto& p : kProblems)
        if (problem.startsWith(QLatin1String(p.english)))
            return QString::fromUtf8(p.chinese);
    return QStringLiteral("回复无效");
}

}  // namespace

bool CycleWatch::Note(bool cycling, const QString& problem, const PortDrops& drops)
{
    const QString before = Tip();
    if (problem.isEmpty())
        failed_ = 0;
    else if (cycling)
        ++failed_;
    problem_ = problem;
    drops_ = drops;
    return Tip() != before;
}

QString CycleWatch::Tip() const
{
    if (!Stalled())
        return QString();
    return texts::kCycleStalledFormat.arg(failed_) + QLatin1Char('\n') + kReasonLead + Reason(problem_, drops_);
}

}  // namespace zt
