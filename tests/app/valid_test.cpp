// The phone-number check of the sign-in forms.
#include "utils/valid.h"

#include <gtest/gtest.h>
#include <vector>

// Runs a table of texts through validatePhoneNumber and compares each verdict with the expected
// one. Only the first character's value and the count matter among ASCII digits: 10000000000
// passes although no real number looks like it.
TEST(ValidatePhoneNumber, WholeTextOfElevenAsciiDigitsBeginningWithOne)
{
    struct Case { QString text; bool valid; };
    // The newline and non-ASCII rows catch a pattern check gone loose: in a regular expression, $
    // can match before a final newline, and a Unicode-aware digit test accepts ３ or ٣.
    const std::vector<Case> cases = {
        {QStringLiteral("13812345678"), true},
        {QStringLiteral("10000000000"), true},
        {QStringLiteral("23812345678"), false},   // begins with 2
        {QStringLiteral("138123456789"), false},  // 12 digits
        {QStringLiteral("1381234567"), false},    // 10 digits
        {QStringLiteral("1381234567a"), false},   // a letter
        {QStringLiteral("13812345678\n"), false}, // trailing newline
        {QStringLiteral("\n13812345678"), false},
        {QStringLiteral(" 13812345678"), false},
        {QStringLiteral("13812345678 "), false},
        {QStringLiteral("138 1234 5678"), false},
        {QStringLiteral("１３８１２３４５６７８"), false}, // full-width digits
        {QStringLiteral("1３８12345678"), false},
        {QStringLiteral("1٣812345678"), false},  // an Arabic-Indic digit
        {QString(), false},
        {QStringLiteral("+8613812345678"), false},
    };
    // EXPECT_EQ doesn't stop the loop, so one run reports every failing row, named by its text.
    for (const auto& c : cases) EXPECT_EQ(quma::valid::validatePhoneNumber(c.text), c.valid) << c.text.toStdString();
}
