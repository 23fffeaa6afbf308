#pragma once

namespace zt {

// Settings of the window system's Qt plugin that must be made before the application object
// exists. On X11 the window is flushed without MIT-SHM: a shared-memory image may not be
// painted into again until the X server has read it, so each flush of the 20-a-second
// exchange cost a round trip to the server; the small regions of an exchange sent over the
// connection cost none.
void PrepareWindowSystem();

}  // namespace zt
