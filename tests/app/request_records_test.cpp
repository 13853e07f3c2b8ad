// Numbers in server records: a missing key, a value of another kind and a number
// the reader cannot hold all read as the record's default (casting such a double
// to an integer was undefined, and 1e300 seconds expired the QR code at once).
#include "http/records.h"

#include <gtest/gtest.h>
#include <limits>

using namespace quma;

namespace {

struct NumberCase {
    const char* name;
    const char* json;  // the value under the key
    qint64 uid;        // UserRecord::uidOf (default 0)
    qint64 expire;     // QrcodeReply::expireSecondsOf (default 60)
};

TEST(RecordNumbersTest, OutOfRangeReadsAsTheDefault)
{
    const std::vector<NumberCase> cases{
        {"plain", "120", 120, 120},
        {"negative", "-5", -5, -5},
        {"a float is truncated", "90.7", 90, 90},
        {"2^64-1", "18446744073709551615", 0, 60},
        {"2^63", "9223372036854775808", 0, 60},
        {"2^63 as a float", "9.3e18", 0, 60},
        {"1e300", "1e300", 0, 60},
        {"-1e300", "-1e300", 0, 60},
        {"largest int64", "9223372036854775807", std::numeric_limits<qint64>::max(), 60},
        {"beyond an int", "4294967296", 4294967296LL, 60},
        {"largest int", "2147483647", 2147483647, 2147483647},
        {"text", "\"30\"", 0, 60},
        {"null", "null", 0, 60},
        {"a list", "[1]", 0, 60},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Json value = Json::parse(c.json);
        EXPECT_EQ(UserRecord::uidOf(Json{{"uid", value}}), c.uid);
        EXPECT_EQ(QrcodeReply::expireSecondsOf(Json{{"expire_seconds", value}}), c.expire);
    }
    EXPECT_EQ(QrcodeReply::expireSecondsOf(Json::object()), 60);
    EXPECT_EQ(UserRecord::resStateOf(Json{{"res_state", 1e300}}), -1);
}

} // namespace
