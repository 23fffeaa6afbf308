#pragma once

#include <QString>
#include <array>
#include <vector>

#include "calibration.h"
#include "calibration_record.h"

namespace zt {

// The quantity of a calibration row as the window names it: "温度", and with its unit "温度 (°C)".
QString CalQuantityName(int row);
QString CalQuantityLabel(int row);
// "合格", "不合格", "未调整".
QString CalVerdictText(CalVerdict verdict);

// One calibration of one station, as its report shows it.
struct CalibrationReport {
    QString port;  // as the record names it
    int station = 0;
    bool verifyOnly = false;
    StabilityRule rule;
    std::vector<int> rows;  // the quantities of the plan, for the rule's spreads
    std::array<double, 3> referenceUncertainty{};  // as typed (k = 2); 0: not given
    std::vector<CalResult> results;
    CalRecordContext who;  // operator, reference instrument and its certificate, the unit's tag, the room
    QString recordPath;    // where the results were appended; empty: nowhere
};

// The report as one A4 page of PDF (Qt's own writer, no printer needed): the instrument, the
// date, the reference and its source, as-found, the adjustment, as-left, tolerance and result
// of each quantity with the reasons, who did it, with what, and lines to sign. False with
// *why when the file cannot be written.
bool WriteCalibrationReport(const QString& path, const CalibrationReport& report, QString* why);

}  // namespace zt
