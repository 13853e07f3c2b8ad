// Logical-to-physical pixel scaling of the updater window. Windows are laid
// out in logical pixels (96 per inch) and created in physical pixels of the
// monitor they start on. Portable so the rule can be checked on any host.
#pragma once

namespace quma::updater {

inline constexpr unsigned kBaseDpi = 96;

// The factor between logical and physical pixels on a monitor of `dpi`.
inline constexpr double ScaleFactorForDpi(unsigned dpi) {
  return static_cast<double>(dpi) / static_cast<double>(kBaseDpi);
}

// A logical coordinate or length in physical pixels, truncated toward zero
// (never rounded), so 10 at 1.25 is 12 and -3 at 1.25 is -3.
inline constexpr int ScaleToPhysical(int logical, double scale_factor) {
  return static_cast<int>(static_cast<double>(logical) * scale_factor);
}

}  // namespace quma::updater
