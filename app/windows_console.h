#pragma once

namespace zt {

// The window is a GUI program on Windows and gets no console of its own. When it
// was started from one (cmd, PowerShell), standard output and error are joined
// to that console, so --help, --version and the messages on stderr are seen.
void AttachParentConsole();

}  // namespace zt
