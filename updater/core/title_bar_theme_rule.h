// How the registry value "AppsUseLightTheme" maps to the title bar's
// immersive dark mode. Portable so the rule can be checked on any host.
#pragma once

#include <cstdint>
#include <optional>

namespace quma::updater {

// Dark mode on for 0, off for any other value; nothing to apply (leave the
// title bar as it is) when the value could not be read.
inline constexpr std::optional<bool> DarkTitleBarFor(
    std::optional<std::uint32_t> apps_use_light_theme) {
  if (!apps_use_light_theme) return std::nullopt;
  return *apps_use_light_theme == 0;
}

}  // namespace quma::updater
