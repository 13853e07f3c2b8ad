// Portable rules of the updater window: DPI scaling and the title-bar theme.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "dpi_scale.h"
#include "title_bar_theme_rule.h"

namespace quma::updater {
namespace {

// Checks two pure rules with tables of inputs and expected results: scaling a logical length by
// DPI, and turning a theme setting into a dark or light title bar. Each table feeds one
// parameterised test, and the case's own data supplies its readable name. No window or registry is
// touched, so the values stand in for what the system would report.
struct ScaleCase {
  int logical;
  unsigned dpi;
  int physical;
};

// GoogleTest accepts letters, digits and underscores in these names, so a minus sign is spelled
// out: -10 at 144 DPI becomes "minus10_at_144". The expected result is not part of the name, so a
// pair of length and DPI may appear once in the table.
std::string NameOf(const ::testing::TestParamInfo<ScaleCase>& info) {
  const int logical = info.param.logical;
  return (logical < 0 ? "minus" + std::to_string(-logical) : std::to_string(logical)) +
         "_at_" + std::to_string(info.param.dpi);
}

class UpdaterDpiScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(UpdaterDpiScale, TruncatesTowardZero) {
  const ScaleCase& c = GetParam();
  // For 11 at 168 DPI the factor is 1.75 and the product 19.25, giving 19. For -3 at 120 DPI it is
  // -3.75, giving -3, where rounding down would give -4.
  EXPECT_EQ(ScaleToPhysical(c.logical, ScaleFactorForDpi(c.dpi)), c.physical)
      << c.logical << " logical at " << c.dpi << " DPI";
}

INSTANTIATE_TEST_SUITE_P(
    WindowGeometry, UpdaterDpiScale,
    ::testing::Values(
        // The updater's window: origin (10, 10), size 1280 x 720.
        ScaleCase{10, 96, 10}, ScaleCase{1280, 96, 1280}, ScaleCase{720, 96, 720},
        ScaleCase{10, 120, 12}, ScaleCase{1280, 120, 1600}, ScaleCase{720, 120, 900},
        ScaleCase{10, 144, 15}, ScaleCase{1280, 144, 1920}, ScaleCase{720, 144, 1080},
        // Fractions are cut, not rounded: 1.5, 3.75, 19.25, 0.5.
        ScaleCase{1, 144, 1}, ScaleCase{3, 120, 3}, ScaleCase{11, 168, 19},
        ScaleCase{1, 72, 0},
        // Toward zero also below zero (a monitor left of the primary one).
        ScaleCase{-10, 144, -15}, ScaleCase{-3, 120, -3}, ScaleCase{-1, 144, -1},
        ScaleCase{0, 144, 0}),
    NameOf);

TEST(UpdaterDpiScaleFactor, IsDpiOverNinetySix) {
  EXPECT_DOUBLE_EQ(ScaleFactorForDpi(96), 1.0);
  EXPECT_DOUBLE_EQ(ScaleFactorForDpi(120), 1.25);
  EXPECT_DOUBLE_EQ(ScaleFactorForDpi(144), 1.5);
  EXPECT_DOUBLE_EQ(ScaleFactorForDpi(192), 2.0);
}

// An empty setting means it could not be read. An empty result means no choice is made, which
// differs from false, a definite light title bar.
struct ThemeCase {
  const char* name;
  std::optional<std::uint32_t> apps_use_light_theme;
  std::optional<bool> dark;
};

class UpdaterTitleBarTheme : public ::testing::TestWithParam<ThemeCase> {};

TEST_P(UpdaterTitleBarTheme, MapsTheSetting) {
  EXPECT_EQ(DarkTitleBarFor(GetParam().apps_use_light_theme), GetParam().dark);
}

// Zero alone means dark. The cases 2 and 0xFFFFFFFF catch a rule that compares with 1 or reads the
// value as signed.
INSTANTIATE_TEST_SUITE_P(
    Values, UpdaterTitleBarTheme,
    ::testing::Values(ThemeCase{"dark_apps", 0u, true}, ThemeCase{"light_apps", 1u, false},
                      ThemeCase{"two_is_light", 2u, false},
                      ThemeCase{"all_bits_is_light", 0xFFFFFFFFu, false},
                      ThemeCase{"unreadable_leaves_alone", std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<ThemeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quma::updater
