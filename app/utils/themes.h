#pragma once
// The colour and image tables of the two skins. Values are JSON: a colour is an
// integer 0xAARRGGBB, an image is a text path, a border is {"border": colour},
// none is null (a missing key reads as none).
#include "utils/json.h"

namespace quma {

// {"DARK": {...}, "LIGHT": {...}}
const Json& THEMES();
// A value of a theme table by section and key (or by key alone with an empty section); null when missing.
Json themeValue(const Json& theme, const char* section, const char* key);

} // namespace quma
