/*
 * Holds the colours and image paths of the two skins as JSON and looks single values up in them.
 * THEMES() builds both tables on its first call and then hands out the same constant object; a
 * caller takes "DARK" or "LIGHT" from it and passes that to themeValue. Both tables use the same
 * sections and keys, apart from three menu icons, so one lookup serves either skin. A key added to
 * one table therefore needs its counterpart in the other, or the lookup gives null there.
 */
#include "utils/themes.h"

#include <cstdint>

namespace quma {
namespace {

// Value kinds of a theme table.
Json colour(std::uint32_t argb) { return Json(argb); }
// The doubled braces make an object with one member; single braces would give a two-element array.
// The JSON type tells the kinds apart: number for a colour, object for a border, string for an
// image.
Json border(std::uint32_t argb) { return Json{{"border", argb}}; }
Json image(const char* path) { return Json(path); }
// Marks a key as deliberately without a value. themeValue returns the same null for a key that is
// absent.
const Json none = nullptr;

// The bytes run alpha, red, green, blue: 0xFF131921 is opaque with red 0x13, green 0x19 and blue
// 0x21.
constexpr std::uint32_t kDarkBase = 0xFF131921;  // the dark skin's blue-grey
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kBlack = 0xFF000000;
// Used by both skins, so a change here shows in dark and light alike.
constexpr std::uint32_t kHint = 0xFF78808F;
constexpr std::uint32_t kAccent = 0xFF006BFD;
// Alpha 0x19 is 25 of 255, so the surface behind shows through: over kDarkBase the red rises from
// 19 to about 42.
constexpr std::uint32_t kDarkInputFill = 0x19FFFFFF;  // white at 10 %
constexpr std::uint32_t kLightInputBorder = 0xFFD7D9DB;

Json darkTable()
{
    Json t;
    // These four belong to no section and are read with an empty section name. They are not
    // defaults: a section without "bg" does not inherit this one.
    t["bg"] = colour(kDarkBase);
    t["homeBg"] = colour(kDarkBase);
    t["iconColor"] = colour(kWhite);
    t["fontNormal"] = colour(kWhite);
    // A braced list becomes an object only while each entry is a pair that starts with a text; one
    // entry of another shape would turn the whole section into an array.
    t["identity"] = {
        {"identityBg", colour(kDarkBase)},
        {"inputBg", colour(kDarkInputFill)},
    };
    // Inputs stand out by a translucent fill and have no border here; the light skin does the
    // reverse. Alpha 0x99 is 153 of 255, so inactive tab text is white at 60 %.
    t["login"] = {
        {"bg", colour(kDarkBase)},
        {"fontNormal", colour(kWhite)},
        {"loginRightTabFontColor", colour(0x99FFFFFF)},
        {"loginRightTabFontColorBold", colour(kWhite)},
        {"loginRightInputBorder", none},
        {"loginRightInputBg", colour(kDarkInputFill)},
    };
    t["setting"] = {
        {"bg", colour(kDarkBase)},
        {"iconColor", colour(kWhite)},
        {"settingTitleColor", colour(kWhite)},
        {"settingLabelColor", colour(0xB3FFFFFF)},
        {"inputBorder", none},
        {"inputBg", colour(kDarkInputFill)},
        {"fontNormal", colour(kWhite)},
    };
    // "bgborder" holds a border object, so its colour sits one level deeper than that of its
    // neighbours.
    t["leftNab"] = {
        {"bg", colour(kBlack)},
        {"title", colour(kWhite)},
        {"bgborder", border(0xFF4D4D4D)},
        {"overStyle", colour(0xFF262A33)},
        {"text", colour(0xB3FFFFFF)},
        {"idtext", colour(kHint)},
        {"logoutbg", colour(0xFF262A33)},
        {"logouttext", colour(kWhite)},
        {"home", image("images/dark/home.png")},
        {"shop", image("images/dark/shop.png")},
        {"set", image("images/dark/set.png")},
        {"left", image("images/home/left_sel.png")},
        // Only the dark skin has selected menu icons; the light menu marks the
        // selection by its background alone.
        {"home_sel", image("images/dark/home_sel.png")},
        {"shop_sel", image("images/dark/shop_sel.png")},
        {"set_sel", image("images/dark/set_sel.png")},
    };
    // Keys are matched by exact spelling and case: "cancelText" and "canceltext" are two separate
    // entries, and "divder" has to be asked for as written.
    t["home"] = {
        {"text", colour(kWhite)},
        {"text_desc", colour(kHint)},
        {"text_bg", colour(0xFF262A33)},
        {"regionTab", colour(0xFF262A33)},
        {"cardbg", colour(0xFF262A33)},
        {"regionBg", colour(0xFF1C222B)},
        {"regionCardBg", colour(0xFF262A33)},
        {"regionSelTab", colour(0xFF333945)},
        {"testSpeed", colour(kWhite)},
        {"testSpeedBorder", border(0x33FFFFFF)},
        {"gap", colour(0xFF0E1218)},
        {"usemin", colour(kWhite)},
        {"usemin_1", colour(0xFF979A9F)},
        {"popbg", colour(kDarkBase)},
        {"nosel", colour(kDarkBase)},
        {"selfee", colour(0xFF262A33)},
        {"popShadow", colour(0x80282828)},
        {"cancelText", colour(kWhite)},
        {"zonearea", colour(kHint)},
        {"zonename", colour(kWhite)},
        {"cancelzone", colour(kWhite)},
        {"cancelbr", border(0x33FFFFFF)},
        {"cancelbg", colour(kDarkInputFill)},
        {"zcancelbg", colour(0xFF3A3F4A)},
        {"canceltext", colour(kWhite)},
        {"divder", colour(kDarkInputFill)},
        {"ready", colour(0xFF5096FF)},
        {"selregion", image("images/dark/selregion.png")},
        {"down", image("images/dark/down.png")},
        {"up", image("images/dark/up.png")},
        {"queenbg", image("images/dark/queen.png")},
        {"leftuse", image("images/dark/connect.png")},
        {"selzone", image("images/dark/selzone.png")},
    };
    t["goods"] = {
        {"imgbg", image("images/dark/goods_dark_bg.png")},
        {"text", colour(kWhite)},
        {"untext", colour(0x99FFFFFF)},
        {"tiptext", colour(kHint)},
    };
    // "searchLine" is a plain colour number while "border" is an object, so the two cannot be read
    // the same way.
    t["account"] = {
        {"bg", colour(kDarkBase)},
        {"text", colour(kWhite)},
        {"cellheader", colour(kHint)},
        {"search", colour(kDarkInputFill)},
        {"searchtext", colour(kAccent)},
        {"searchLine", colour(0x33FFFFFF)},
        {"cell_1", colour(0xFF262A33)},
        {"cell_2", colour(0xFF1C222B)},
        {"border", border(kDarkInputFill)},
        {"unsel", colour(kHint)},
        {"copy", image("images/goods/wcopy.png")},
    };
    t["updateDialog"] = {
        {"bgColor", colour(kDarkBase)},
        {"fontNormal", colour(kWhite)},
        {"progressBg", colour(0x33FFFFFF)},
    };
    // "inputBorder" is present but null, which keeps the key set equal to that of the light table.
    t["exchangeDialog"] = {
        {"bgColor", colour(kDarkBase)},
        {"inputBg", colour(kDarkInputFill)},
        {"inputBorder", none},
    };
    return t;
}

Json lightTable()
{
    Json t;
    t["bg"] = colour(kWhite);
    t["homeBg"] = colour(kWhite);
    t["iconColor"] = colour(kBlack);
    t["fontNormal"] = colour(kDarkBase);
    // Here the input is marked by an opaque grey fill, unlike the login section below, which uses
    // a border.
    t["identity"] = {
        {"identityBg", colour(kWhite)},
        {"inputBg", colour(0xFFF2F3F5)},
    };
    t["login"] = {
        {"bg", colour(kWhite)},
        {"fontNormal", colour(kDarkBase)},
        {"loginRightTabFontColor", colour(kHint)},
        {"loginRightTabFontColorBold", colour(kDarkBase)},
        {"loginRightInputBorder", border(kLightInputBorder)},
        {"loginRightInputBg", none},
    };
    t["setting"] = {
        {"bg", colour(kWhite)},
        {"iconColor", colour(kBlack)},
        {"settingTitleColor", colour(kDarkBase)},
        {"settingLabelColor", colour(0xFF4E5969)},
        {"inputBorder", border(kLightInputBorder)},
        {"inputBg", colour(kDarkInputFill)},
        {"fontNormal", colour(kDarkBase)},
    };
    t["leftNab"] = {
        {"bg", colour(kWhite)},
        {"title", colour(kDarkBase)},
        {"bgborder", border(0xFFE0E0E0)},
        {"overStyle", colour(0xFFEEF4FF)},
        {"text", colour(kDarkBase)},
        {"idtext", colour(kHint)},
        {"logoutbg", colour(0xFFF0F1F3)},
        {"logouttext", colour(kDarkBase)},
        {"home", image("images/home/home.png")},
        {"shop", image("images/home/shop.png")},
        {"set", image("images/home/set.png")},
        {"left", image("images/home/left.png")},
    };
    // "nosel" equals "popbg" in both skins, so the two should change together if an unselected
    // item is to blend into its popup.
    t["home"] = {
        {"text", colour(kDarkBase)},
        {"text_desc", colour(kHint)},
        {"text_bg", colour(0xFFE4E4E4)},
        {"regionTab", colour(0xFFF0F1F3)},
        {"cardbg", colour(0xFFF0F1F3)},
        {"regionBg", colour(kWhite)},
        {"regionCardBg", colour(0xFFF5F6F8)},
        {"regionSelTab", colour(kWhite)},
        {"testSpeed", colour(kDarkBase)},
        {"testSpeedBorder", border(kLightInputBorder)},
        {"gap", colour(0xFFE5E6EB)},
        {"usemin", colour(kDarkBase)},
        {"usemin_1", colour(0xFF979A9F)},
        {"popbg", colour(kWhite)},
        {"nosel", colour(kWhite)},
        {"selfee", colour(0xFFEEF4FF)},
        {"popShadow", colour(0x80D8D8D8)},
        {"cancelText", colour(kDarkBase)},
        {"zonearea", colour(kHint)},
        {"zonename", colour(kDarkBase)},
        {"cancelzone", colour(kDarkBase)},
        {"cancelbr", border(kLightInputBorder)},
        {"cancelbg", colour(kWhite)},
        {"zcancelbg", colour(0xFFE4E4E4)},
        {"canceltext", colour(kDarkBase)},
        {"divder", colour(0xFFE5E6EB)},
        {"ready", colour(kAccent)},
        {"selregion", image("images/home/selregion.png")},
        {"down", image("images/home/down.png")},
        {"up", image("images/home/up.png")},
        {"queenbg", image("images/home/queen.png")},
        {"leftuse", image("images/home/connect.png")},
        {"selzone", image("images/home/selzone.png")},
    };
    // "untext" and "tiptext" share a colour here but differ in the dark skin, so both keys are
    // needed.
    t["goods"] = {
        {"imgbg", image("images/goods/bg.png")},
        {"text", colour(kDarkBase)},
        {"untext", colour(kHint)},
        {"tiptext", colour(kHint)},
    };
    t["account"] = {
        {"bg", colour(kWhite)},
        {"text", colour(kDarkBase)},
        {"cellheader", colour(kHint)},
        {"search", colour(0xFFF2F3F5)},
        {"searchtext", colour(kAccent)},
        {"searchLine", colour(kLightInputBorder)},
        {"cell_1", colour(0xFFF5F6F8)},
        {"cell_2", colour(kWhite)},
        {"border", border(0xFFE5E6EB)},
        {"unsel", colour(kHint)},
        {"copy", image("images/goods/copy.png")},
    };
    t["updateDialog"] = {
        {"bgColor", colour(kWhite)},
        {"fontNormal", colour(kDarkBase)},
        {"progressBg", colour(0xFFE5E6EB)},
    };
    // The mirror of the dark section: a border and no fill.
    t["exchangeDialog"] = {
        {"bgColor", colour(kWhite)},
        {"inputBg", none},
        {"inputBorder", border(kLightInputBorder)},
    };
    return t;
}

} // namespace

const Json& THEMES()
{
    // A local static is initialised once, even with several threads calling, and lives until the
    // program exits, so the returned reference can be kept.
    static const Json themes = [] {
        Json all;
        // The skin names are keys too and are case-sensitive: "dark" finds nothing.
        all["DARK"] = darkTable();
        all["LIGHT"] = lightTable();
        return all;
    }();
    return themes;
}

// Takes one skin's table, not the whole THEMES() object, and returns a copy. Null has several
// causes: a theme that is not an object, a null key, an unknown section or key, or a value set to
// none. For example, "leftNab" with "home_sel" gives a path in the dark skin and null in the light
// one.
Json themeValue(const Json& theme, const char* section, const char* key)
{
    // The null key is caught before find, which would build a string from it.
    if (!theme.is_object() || key == nullptr) return nullptr;
    const Json* table = &theme;
    // Without a section the key is looked up at the top level, so "bg" gives the page colour,
    // while "home" would give that whole section as an object.
    if (section != nullptr && section[0] != '\0') {
        auto sec = theme.find(section);
        // A top-level colour is no section: "bg" passed as the section is a number and ends here.
        if (sec == theme.end() || !sec->is_object()) return nullptr;
        // Only points into theme, so no table is copied; the single copy is the value returned at
        // the end.
        table = &*sec;
    }
    auto it = table->find(key);
    if (it == table->end()) return nullptr;
    return *it;
}

} // namespace quma
