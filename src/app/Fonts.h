#pragma once

namespace orvanta {

// The window's font is Tahoma. Where fontconfig does not know it but a
// metric-compatible Tahoma is installed (Debian's fonts-wine), it is loaded for
// this program; otherwise Qt falls back to the system's sans.
void InstallTahoma();

}  // namespace orvanta
