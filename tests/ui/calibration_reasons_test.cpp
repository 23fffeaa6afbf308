// The reasons of a calibration in the operator's words: each kind the procedure and the line
// give, the reasons made of others said part by part, and one the table does not know kept
// as it is (and told as unknown, so a test that meets it fails).
#include <gtest/gtest.h>

#include "calibration_reasons.h"

namespace {

// Checks how CalReasonText words a calibration reason and whether CalReasonKnown counts it as
// covered. Both tests walk a table of literal reasons, and each row stands alone, with no state
// carried over. Rows of the first test must come out fully translated and known; rows of the
// second keep their untranslated part and must be told as unknown. Both calls get the same string,
// so a row fails if either the wording or the verdict is off.
TEST(CalibrationReasons, EveryKindOfReasonIsSaidInChinese)
{
    // Some rows nest: "after the write, stopped answering: CRC error" needs the outer frame, the
    // lost answer and the line error each translated. Numbers are carried over as written but may
    // change places: "crept by 0.477 %RH/min over the last 16 readings" names the 16 first in
    // Chinese.
    const struct {
        const char* why;
        const char* words;
    } cases[] = {
        {"stopped by the operator while waiting for stable readings", "操作员在等待读数稳定时停止"},
        {"the operator declined the write", "操作员未同意写入"},
        {"never settled within 900 s: only 2 readings in a row", "在 900 s 内未稳定：连续读数只有 2 个"},
        {"never settled within 120 s: humidity varied by 0.42 %RH over the last 16 readings (limit 0.30)",
         "在 120 s 内未稳定：最近 16 个读数中湿度波动 0.42 %RH（限值 0.30）"},
        {"never settled within 300 s: humidity crept by 0.477 %RH/min over the last 16 readings (limit 0.100)",
         "在 300 s 内未稳定：最近 16 个读数中湿度仍在变化，斜率 0.477 %RH/min（限值 0.100）"},
        {"verify only, nothing written: as found -0.51 from the reference", "仅核查，未写入：校准前与参考值相差 -0.51"},
        {"the offset would become 330.00, outside -327.67..327.67", "偏移将为 330.00，超出 -327.67..327.67"},
        {"read back 0.00 after writing 1.60", "写入 1.60 后读回 0.00"},
        {"as left 0.62 from the reference, beyond the tolerance", "校准后与参考值相差 0.62，超出允差"},
        {"stopped answering at the write: no reply within 200 ms", "写入时不再应答：200 ms 内无应答"},
        {"stopped answering: station 3: no reply", "不再应答：站 3：无应答"},
        {"stopped answering: exception 04: server device failure", "不再应答：异常应答 04：从站设备故障"},
        {"after the write, stopped answering: CRC error", "写入之后，不再应答：CRC 校验错误"},
        {"the reference, station 5, never settled within 10 s: temperature crept by -0.217 °C/min over the last 11 "
         "readings (limit 0.050) (as found)",
         "参考传感器（站 5）在 10 s 内未稳定：最近 11 个读数中温度仍在变化，斜率 -0.217 °C/min（限值 0.050）（校准前）"},
        {"stopped answering: not sent: COM2 was picked after the calibration began on COM1",
         "不再应答：未发送：校准在 COM1 上开始后选择了 COM2"},
        {"read back 1.00 after writing 2.01; the old offset 0.00 was put back and read back",
         "写入 2.01 后读回 1.00；已写回原偏移 0.00 并读回"},
        {"the write got no reply within 200 ms; the read-back got CRC error: what it holds is unknown",
         "写入时200 ms 内无应答；读回时CRC 校验错误：现值未知"},
        {"not sent: stopped by the operator during the writes", "未发送：操作员在写入过程中停止"},
        {"the correction would be +8.01 %RH, more than 5.00 without leave to make a large one",
         "修正量将为 +8.01 %RH，超过 5.00，未获准进行大幅修正"},
        {"the reference, station 9, reads humidity 150.00 is outside the measuring range 0..100 %RH",
         "参考传感器（站 9）读数：湿度 150.00 超出测量范围 0..100 %RH"},
        {"the reference, station 5, moved by +0.20 °C between the as-found and the as-left, more than the tolerance "
         "0.10",
         "参考传感器（站 5）在校准前与校准后之间变化了 +0.20 °C，超过允差 0.10"},
        {"as found after run R0 ended at \"writing\" (2027-01-02T10:00:00.000+01:00): not the state before that "
         "calibration, holding 0.00 at the start",
         "校准前读数取自运行 R0 停在“正在写入”（2027-01-02T10:00:00.000+01:00）之后，开始时偏移为 0.00：不是那次校准之前的状态"},
        {"cannot read it to see what it holds: Permission denied", "无法读取以确认其内容：没有权限"},
        {"No space left on device", "磁盘空间已满"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // toStdString() yields UTF-8, so the comparison holds only while the literals are compiled
        // as UTF-8 too.
        EXPECT_EQ(zt::CalReasonText(c.why).toStdString(), c.words);
        EXPECT_TRUE(zt::CalReasonKnown(c.why));
    }
}

TEST(CalibrationReasons, AReasonOutsideTheTableIsKeptAndToldAsUnknown)
{
    // Translation goes part by part: "after the write, " becomes Chinese while "the sensor caught
    // fire" stays, and that one unknown part makes the whole reason unknown.
    const struct {
        const char* why;
        const char* shown;
    } cases[] = {
        {"the sensor caught fire", "the sensor caught fire"},
        // The known frame is said, the unknown part kept.
        {"after the write, the sensor caught fire", "写入之后，the sensor caught fire"},
    };
    for (const auto& c : cases) {
        // The EXPECT checks do not stop the loop, so the trace tells which row a failure belongs
        // to.
        SCOPED_TRACE(c.why);
        EXPECT_EQ(zt::CalReasonText(c.why).toStdString(), c.shown);
        EXPECT_FALSE(zt::CalReasonKnown(c.why));
    }
}

}  // namespace
