#pragma once

namespace zt {

// The window names two fonts that a Linux desktop rarely has. Each falls back
// to the first installed face of a list, best match first:
//   "宋体" (SimSun, a Song/Ming serif)  -> Noto Serif CJK SC, AR PL UMing CN,
//                                          then WenQuanYi Zen Hei, Noto Sans CJK SC
//   "Perpetua Titling MT" (a light titling serif) -> DejaVu Serif, Liberation Serif, Noto Serif, FreeSerif
// Call once after the application object exists.
void InstallFontFallbacks();

}  // namespace zt
