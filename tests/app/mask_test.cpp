// The masking of credentials: every listed key at any depth, in query strings,
// and nothing else touched.
#include "utils/mask.h"

#include <gtest/gtest.h>

using namespace quma;

// Whole values are compared, so a case fails both when a credential stays and when something else
// changes. The value of a listed key is replaced whatever its type: the object under cert becomes
// the plain text "***", and so do numbers and null.
TEST(Mask, ListedKeysAtAnyDepth)
{
    struct Case { const char* name; Json in; Json out; };
    // Keys match as a whole and without regard to case, so TOKEN is masked and my_token is not.
    // JSON held in a text stays as it is here, while a query string within a text is masked.
    const Case cases[] = {
        {"top level", Json{{"token", "t"}, {"a", 1}}, Json{{"token", "***"}, {"a", 1}}},
        {"every listed key",
         Json{{"token", "1"}, {"Authorization", "2"}, {"access_key", "3"}, {"accessKey", "4"}, {"cert", "5"}},
         Json{{"token", "***"}, {"Authorization", "***"}, {"access_key", "***"}, {"accessKey", "***"}, {"cert", "***"}}},
        {"other spelling of the case", Json{{"TOKEN", "x"}, {"authorization", "y"}}, Json{{"TOKEN", "***"}, {"authorization", "***"}}},
        {"nested object", Json{{"a", Json{{"b", Json{{"token", "t"}}}}}}, Json{{"a", Json{{"b", Json{{"token", "***"}}}}}}},
        {"inside arrays", Json{{"list", Json::array({Json{{"cert", Json{{"pem", "x"}}}}, 3, Json::array({Json{{"accessKey", 9}}})})}},
         Json{{"list", Json::array({Json{{"cert", "***"}}, 3, Json::array({Json{{"accessKey", "***"}}})})}}},
        {"non-text values too", Json{{"token", 123}, {"cert", nullptr}}, Json{{"token", "***"}, {"cert", "***"}}},
        {"look-alike keys stay", Json{{"tokens", "a"}, {"my_token", "b"}, {"phone", "c"}}, Json{{"tokens", "a"}, {"my_token", "b"}, {"phone", "c"}}},
        {"texts that are JSON are not parsed", Json{{"msg", "{\"token\":\"t\"}"}}, Json{{"msg", "{\"token\":\"t\"}"}}},
        {"addresses in texts", Json{{"requesturl", "http://127.0.0.1/x?a=1&token=abc#f"}}, Json{{"requesturl", "http://127.0.0.1/x?a=1&token=***#f"}}},
        {"plain scalar", Json(5), Json(5)},
        {"array at top", Json::array({Json{{"token", "t"}}}), Json::array({Json{{"token", "***"}}})},
    };
    for (const auto& c : cases) EXPECT_EQ(maskSecrets(c.in), c.out) << c.name;
}

TEST(Mask, KeepsKeyOrder)
{
    // The keys are deliberately not in alphabetical order. A rebuild through a sorted map would
    // give a, token, z and fail the comparison of the dumped text.
    const Json in = Json::parse(R"({"z":1,"token":"t","a":2})");
    EXPECT_EQ(maskSecrets(in).dump(), R"({"z":1,"token":"***","a":2})");
}

TEST(Mask, ExtraKeysOnTopOfTheSecrets)
{
    // Starts from a copy of the standard list and adds to it, so the token is masked along with
    // id_card.
    QStringList keys = secretKeys();
    keys << "id_card";
    EXPECT_EQ(maskKeys(Json{{"id_card", "110"}, {"token", "t"}, {"name", "n"}}, keys),
              (Json{{"id_card", "***"}, {"token", "***"}, {"name", "n"}}));
}

TEST(MaskUrl, QueryValuesOfListedKeys)
{
    struct Case { QString in; QString out; };
    // A key counts at the start of the text or after "?", "&" or a blank, which is why /token=abc
    // and mytoken=abc stay. The value ends at "&", "#" or a blank, so a%20b is replaced whole. An
    // empty value gets the mask as well.
    const Case cases[] = {
        {"http://127.0.0.1:1/ws?uid=5&access_key=abc&machine_id=m", "http://127.0.0.1:1/ws?uid=5&access_key=***&machine_id=m"},
        {"http://h/?token=abc", "http://h/?token=***"},
        {"http://h/p?Token=a%20b&x=1", "http://h/p?Token=***&x=1"},
        {"token=abc&b=2", "token=***&b=2"},
        {"http://h/p?accessKey=k#frag", "http://h/p?accessKey=***#frag"},
        {"log text ?cert=xyz and more", "log text ?cert=*** and more"},
        {"http://h/p?mytoken=abc&atoken=1", "http://h/p?mytoken=abc&atoken=1"},
        {"http://h/token=abc", "http://h/token=abc"},
        {"no query at all", "no query at all"},
        {"err Authorization=abc def", "err Authorization=*** def"},
        {"http://h/p?token=", "http://h/p?token=***"},
    };
    for (const auto& c : cases) EXPECT_EQ(maskUrl(c.in), c.out) << c.in.toStdString();
}
