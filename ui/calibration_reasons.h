#pragma once

#include <QString>
#include <string>

namespace zt {

// A calibration's reason (CalResult::why, the procedure's and the line's words, which the record
// keeps for scripts) in the operator's words: the dialog and the report show this. A reason
// made of others ("after the write, ...", "the reference, station 5, ...") is said part by part;
// one this table does not know is shown as it is, so nothing is lost.
QString CalReasonText(const std::string& why);

// Whether a reason has a Chinese text in the table (tests ask it of every reason they meet).
bool CalReasonKnown(const std::string& why);

}  // namespace zt
