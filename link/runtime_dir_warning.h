#pragma once

namespace zt {

// Qt warns "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to ..." on
// every start where that variable is unset (as root, in many containers). Qt
// then uses a directory of its own, so nothing is wrong, yet operators take the
// line for an error. Installs a message handler that drops that one warning and
// passes every other message on to the handler installed before; call it
// first thing in main, before the application object exists.
void DropRuntimeDirWarning();

}  // namespace zt
