// Systems without termios2: a rate cannot be told or set beyond termios' constants (the
// simulator then answers at any rate).

#include "line_rate.h"

namespace zt {

int LineRateOf(int) { return 0; }
bool SetLineRate(int, int) { return false; }

}  // namespace zt
