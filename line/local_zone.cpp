/*
 * Presets TZ outside Windows; a TZ set but empty stays.
 */
#include "local_zone.h"

#include <cstdlib>

namespace zt {

void ReadLocalZoneOnce()
{
#ifndef _WIN32
    if (!std::getenv("TZ"))
        setenv("TZ", ":/etc/localtime", 0);
#endif
}

}  // namespace zt
