// Systems without termios2: the rate cannot be told, and the simulator answers at any.

#include "line_rate.h"

namespace zt {

int LineRateOf(int) { return 0; }
bool SetLineRate(int, int) { return false; }

}  // namespace zt
