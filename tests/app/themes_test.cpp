// The two skins: same keys in both, the values the screens rely on, lookups.
#include "utils/themes.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

using quma::Json;
using quma::THEMES;
using quma::themeValue;

namespace {

// at() throws for a missing mode, so a test fails at once and does not go on with an empty table.
const Json& dark() { return THEMES().at("DARK"); }
const Json& light() { return THEMES().at("LIGHT"); }

// The inner braces form a key and value pair, so the result is the object {"border": c} and not an
// array.
Json border(std::uint32_t c) { return Json{{"border", c}}; }

// Lists the keys of one section, or those of the top level when section is empty. At the top level
// an object is listed only if it has a "border" key, so plain values such as bg are compared there
// and a section without that key is left to its own call.
std::set<std::string> keysOf(const Json& table, const std::string& section)
{
    std::set<std::string> keys;
    const Json& t = section.empty() ? table : table.at(section);
    for (auto it = t.begin(); it != t.end(); ++it)
        if (!section.empty() || !it->is_object() || it->contains("border")) keys.insert(it.key());
    return keys;
}

// The comparison of the two modes walks this list and not the table, so a section added to the
// themes is compared only once it is named here.
const std::vector<std::string> kSections = {"identity", "login", "setting", "leftNab", "home",
                                           "goods", "account", "updateDialog", "exchangeDialog"};

} // namespace

// The size together with the two names rules out a third mode as well as a missing one.
TEST(Themes, HoldsExactlyTheTwoModes)
{
    ASSERT_TRUE(THEMES().is_object());
    EXPECT_EQ(THEMES().size(), 2u);
    EXPECT_TRUE(THEMES().contains("DARK"));
    EXPECT_TRUE(THEMES().contains("LIGHT"));
}

TEST(Themes, BothModesHoldTheSameKeysButTheDarkSelectedMenuIcons)
{
    EXPECT_EQ(keysOf(dark(), ""), keysOf(light(), ""));
    for (const auto& section : kSections) {
        SCOPED_TRACE(section);
        // Both modes are checked before keysOf, whose at() would throw on a missing section and
        // end the test without naming it.
        ASSERT_TRUE(dark().contains(section));
        ASSERT_TRUE(light().contains(section));
        auto darkKeys = keysOf(dark(), section);
        if (section == "leftNab") {
            // erase returns how many keys it removed, so 1 proves that the dark skin has the icon.
            // With the three taken out, the sets must be equal, so the test also fails if the
            // light skin gains one of them.
            for (const char* k : {"home_sel", "shop_sel", "set_sel"}) EXPECT_EQ(darkKeys.erase(k), 1u) << k;
        }
        EXPECT_EQ(darkKeys, keysOf(light(), section));
    }
}

// Every key a screen looks up, section by section; a key missing here would draw as none.
TEST(Themes, HoldsEveryKeyTheScreensAskFor)
{
    // This is a lower limit and not the full table: extra keys such as home_sel pass. Only
    // presence is asked for, so a key whose value is none, like the dark inputBorder, counts as
    // held. An empty section name stands for the top level.
    const std::vector<std::pair<std::string, std::vector<std::string>>> wanted = {
        {"", {"bg", "homeBg", "iconColor", "fontNormal"}},
        {"identity", {"identityBg", "inputBg"}},
        {"login", {"bg", "fontNormal", "loginRightTabFontColor", "loginRightTabFontColorBold",
                   "loginRightInputBorder", "loginRightInputBg"}},
        {"setting", {"bg", "iconColor", "settingTitleColor", "settingLabelColor", "inputBorder", "inputBg", "fontNormal"}},
        {"leftNab", {"bg", "title", "bgborder", "overStyle", "text", "idtext", "logoutbg", "logouttext",
                     "home", "shop", "set", "left"}},
        {"home", {"text", "text_desc", "text_bg", "regionTab", "cardbg", "regionBg", "regionCardBg", "regionSelTab",
                  "testSpeed", "testSpeedBorder", "gap", "usemin", "usemin_1", "popbg", "nosel", "selfee",
                  "popShadow", "cancelText", "zonearea", "zonename", "cancelzone", "cancelbr", "cancelbg",
                  "zcancelbg", "canceltext", "divder", "ready", "selregion", "down", "up", "queenbg", "leftuse",
                  "selzone"}},
        {"goods", {"imgbg", "text", "untext", "tiptext"}},
        {"account", {"bg", "text", "cellheader", "search", "searchtext", "searchLine", "cell_1", "cell_2",
                     "border", "unsel", "copy"}},
        {"updateDialog", {"bgColor", "fontNormal", "progressBg"}},
        {"exchangeDialog", {"bgColor", "inputBg", "inputBorder"}},
    };
    for (const char* mode : {"DARK", "LIGHT"}) {
        const Json& t = THEMES().at(mode);
        for (const auto& [section, keys] : wanted) {
            const Json& s = section.empty() ? t : t.at(section);
            for (const auto& k : keys) EXPECT_TRUE(s.contains(k)) << mode << " " << section << "." << k;
        }
    }
}

// A value is a colour, an image path under images/, a border or none.
TEST(Themes, EveryValueIsOfAKnownKind)
{
    for (const char* mode : {"DARK", "LIGHT"}) {
        // Holds pointers into the table instead of copies, and the loop compares iterators from
        // separate THEMES() calls. Both need THEMES() to hand out the same object every time.
        std::vector<std::pair<std::string, const Json*>> values;
        for (auto it = THEMES().at(mode).begin(); it != THEMES().at(mode).end(); ++it) {
            // Opens exactly one level. An object at the top level is taken as a section and its
            // values get names such as "home.text"; an object found inside a section stays whole
            // and must pass the border check below.
            if (it->is_object()) {
                for (auto jt = it->begin(); jt != it->end(); ++jt) values.push_back({it.key() + "." + jt.key(), &*jt});
            } else {
                values.push_back({it.key(), &*it});
            }
        }
        for (const auto& [name, v] : values) {
            SCOPED_TRACE(std::string(mode) + " " + name);
            // None is a legal value and has to be let through first, since null would fail the
            // object check in the last branch.
            if (v->is_null()) continue;
            if (v->is_number_integer()) {
                // A colour must fit in 32 bits. Reading it as unsigned catches negatives too: -1
                // would become 0xFFFFFFFFFFFFFFFF and exceed the limit.
                EXPECT_LE(v->get<std::uint64_t>(), 0xFFFFFFFFull);
            } else if (v->is_string()) {
                const auto path = v->get<std::string>();
                // Searching backwards from position 0 can match only at the very start, so this is
                // a prefix test: 0 means the path begins with "images/", and a match further in is
                // not found.
                EXPECT_EQ(path.rfind("images/", 0), 0u);
                EXPECT_EQ(path.substr(path.size() - 4), ".png");
            } else {
                ASSERT_TRUE(v->is_object());
                // Exactly one key, so a border cannot carry a width or any other setting that the
                // check would pass over.
                EXPECT_EQ(v->size(), 1u);
                EXPECT_TRUE(v->at("border").is_number_integer());
            }
        }
    }
}

// One expected lookup. An empty section means the top level, and a null expected value means that
// the lookup must give none.
struct TellingValue {
    const char* mode;
    const char* section;
    const char* key;
    Json expected;
};

TEST(Themes, TellingValues)
{
    const Json none = nullptr;
    // Colours are written with the opacity in the top byte, then red, green and blue. 0xFF131921
    // is fully opaque, while 0x19FFFFFF is white at 0x19 = 25 of 255, about a tenth, and
    // 0x80282828 is a dark grey at about half. The leading byte therefore has to be kept when a
    // colour is changed here.
    const std::vector<TellingValue> cases = {
        {"DARK", "", "bg", 0xFF131921u},
        {"DARK", "", "homeBg", 0xFF131921u},
        {"DARK", "login", "bg", 0xFF131921u},
        {"DARK", "setting", "bg", 0xFF131921u},
        {"DARK", "identity", "identityBg", 0xFF131921u},
        {"DARK", "home", "popbg", 0xFF131921u},
        {"DARK", "home", "nosel", 0xFF131921u},
        {"DARK", "updateDialog", "bgColor", 0xFF131921u},
        {"DARK", "exchangeDialog", "bgColor", 0xFF131921u},
        {"LIGHT", "", "bg", 0xFFFFFFFFu},
        {"LIGHT", "", "iconColor", 0xFF000000u},
        {"DARK", "", "iconColor", 0xFFFFFFFFu},
        // Inputs: translucent white fill and no border in the dark skin ...
        {"DARK", "login", "loginRightInputBg", 0x19FFFFFFu},
        {"DARK", "setting", "inputBg", 0x19FFFFFFu},
        {"DARK", "identity", "inputBg", 0x19FFFFFFu},
        {"DARK", "exchangeDialog", "inputBg", 0x19FFFFFFu},
        {"DARK", "login", "loginRightInputBorder", none},
        {"DARK", "setting", "inputBorder", none},
        {"DARK", "exchangeDialog", "inputBorder", none},
        // ... a grey border and no fill in the light one, with its two exceptions.
        {"LIGHT", "login", "loginRightInputBorder", border(0xFFD7D9DB)},
        {"LIGHT", "setting", "inputBorder", border(0xFFD7D9DB)},
        {"LIGHT", "exchangeDialog", "inputBorder", border(0xFFD7D9DB)},
        {"LIGHT", "login", "loginRightInputBg", none},
        {"LIGHT", "exchangeDialog", "inputBg", none},
        {"LIGHT", "identity", "inputBg", 0xFFF2F3F5u},
        {"LIGHT", "setting", "inputBg", 0x19FFFFFFu},
        // Sign-in tabs.
        {"DARK", "login", "loginRightTabFontColor", 0x99FFFFFFu},
        {"DARK", "login", "loginRightTabFontColorBold", 0xFFFFFFFFu},
        {"LIGHT", "login", "loginRightTabFontColor", 0xFF78808Fu},
        {"LIGHT", "login", "loginRightTabFontColorBold", 0xFF131921u},
        // Left column.
        {"DARK", "leftNab", "bg", 0xFF000000u},
        {"LIGHT", "leftNab", "bg", 0xFFFFFFFFu},
        {"DARK", "leftNab", "bgborder", border(0xFF4D4D4D)},
        {"LIGHT", "leftNab", "bgborder", border(0xFFE0E0E0)},
        {"DARK", "leftNab", "home", "images/dark/home.png"},
        {"DARK", "leftNab", "shop", "images/dark/shop.png"},
        {"DARK", "leftNab", "set", "images/dark/set.png"},
        {"DARK", "leftNab", "home_sel", "images/dark/home_sel.png"},
        {"DARK", "leftNab", "shop_sel", "images/dark/shop_sel.png"},
        {"DARK", "leftNab", "set_sel", "images/dark/set_sel.png"},
        {"DARK", "leftNab", "left", "images/home/left_sel.png"},
        {"LIGHT", "leftNab", "home", "images/home/home.png"},
        {"LIGHT", "leftNab", "shop", "images/home/shop.png"},
        {"LIGHT", "leftNab", "set", "images/home/set.png"},
        {"LIGHT", "leftNab", "left", "images/home/left.png"},
        {"LIGHT", "leftNab", "home_sel", none},
        {"LIGHT", "leftNab", "shop_sel", none},
        {"LIGHT", "leftNab", "set_sel", none},
        // Home images.
        {"DARK", "home", "selregion", "images/dark/selregion.png"},
        {"DARK", "home", "down", "images/dark/down.png"},
        {"DARK", "home", "up", "images/dark/up.png"},
        {"DARK", "home", "queenbg", "images/dark/queen.png"},
        {"DARK", "home", "leftuse", "images/dark/connect.png"},
        {"DARK", "home", "selzone", "images/dark/selzone.png"},
        {"LIGHT", "home", "selregion", "images/home/selregion.png"},
        {"LIGHT", "home", "down", "images/home/down.png"},
        {"LIGHT", "home", "up", "images/home/up.png"},
        {"LIGHT", "home", "queenbg", "images/home/queen.png"},
        {"LIGHT", "home", "leftuse", "images/home/connect.png"},
        {"LIGHT", "home", "selzone", "images/home/selzone.png"},
        // Cards and shadows.
        {"DARK", "home", "cardbg", 0xFF262A33u},
        {"LIGHT", "home", "cardbg", 0xFFF0F1F3u},
        {"DARK", "home", "popShadow", 0x80282828u},
        {"LIGHT", "home", "popShadow", 0x80D8D8D8u},
        {"DARK", "home", "usemin_1", 0xFF979A9Fu},
        {"LIGHT", "home", "usemin_1", 0xFF979A9Fu},
        // Shop background and the copy icon.
        {"DARK", "goods", "imgbg", "images/dark/goods_dark_bg.png"},
        {"LIGHT", "goods", "imgbg", "images/goods/bg.png"},
        {"DARK", "account", "copy", "images/goods/wcopy.png"},
        {"LIGHT", "account", "copy", "images/goods/copy.png"},
    };
    for (const auto& c : cases) {
        // themeValue gives null for a missing key, so a row that expects a colour or an image
        // fails if the key is gone. A row that expects none passes whether the key is absent, as
        // with the light home_sel, or stored as null.
        EXPECT_EQ(themeValue(THEMES().at(c.mode), c.section, c.key), c.expected)
            << c.mode << " " << c.section << "." << c.key;
    }
}

// Lookups must answer null and never throw, whatever is missing: the key, the section, or the
// table itself. Json() is null and not an object, so member access on it has to be avoided, and a
// null key pointer must not be turned into a string.
TEST(Themes, LookupOfMissingThingsGivesNone)
{
    EXPECT_TRUE(themeValue(light(), "leftNab", "home_sel").is_null());
    EXPECT_TRUE(themeValue(dark(), "nosuchsection", "bg").is_null());
    EXPECT_TRUE(themeValue(dark(), "home", "nosuchkey").is_null());
    EXPECT_TRUE(themeValue(Json::object(), "home", "text").is_null());
    EXPECT_TRUE(themeValue(Json(), "home", "text").is_null());
    EXPECT_TRUE(themeValue(dark(), "home", nullptr).is_null());
}

// An empty and a null section both mean the top level. The two fontNormal values also show that
// the mode counts: white on the dark skin, and on the light one the colour that the dark skin uses
// as its background.
TEST(Themes, TopLevelLookupWithoutSection)
{
    EXPECT_EQ(themeValue(dark(), "", "homeBg"), Json(0xFF131921u));
    EXPECT_EQ(themeValue(dark(), nullptr, "fontNormal"), Json(0xFFFFFFFFu));
    EXPECT_EQ(themeValue(light(), "", "fontNormal"), Json(0xFF131921u));
}
