#pragma once

namespace zt {

// Every recorded line and every companion line carries the local time. Without TZ the C
// library checks /etc/localtime again at each conversion (stat calls per reading, a tenth of
// a running watch's CPU); naming the file in TZ, when TZ is unset, has it read once. The zone
// and its daylight saving still hold; a change of the machine's zone is seen at the next
// start. Call it first thing in main. Does nothing on Windows.
void ReadLocalZoneOnce();

}  // namespace zt
