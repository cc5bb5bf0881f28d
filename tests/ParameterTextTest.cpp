/*
 * Runs ParameterToInt over a table of texts and checks that each one either gives an exact 32-bit
 * value or raises EConvertError with the whole text quoted in the message. A row of the table
 * becomes one TTextCase, and the single parameterized test chooses its branch by whether Value is
 * set.
 */
#include "Errors.h"
#include "ParameterText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvanta {
namespace {

struct TTextCase {
    std::string Text;
    std::optional<std::int32_t> Value;  // nullopt: not a valid integer

    friend void PrintTo(const TTextCase& c, std::ostream* out) { *out << '"' << c.Text << '"'; }
};

class ParameterTextTest : public ::testing::TestWithParam<TTextCase> {};

TEST_P(ParameterTextTest, ReadsTheTextOrReportsItWhole) {
    const TTextCase& c = GetParam();
    // This asks whether a number is expected, not whether it is nonzero: "-0" expects 0 and still
    // takes this branch.
    if (c.Value) {
        EXPECT_EQ(ParameterToInt(c.Text), *c.Value);
    } else {
        // Caught by hand because the message is checked too; the text must come back unchanged,
        // blanks and NUL bytes included.
        try {
            ParameterToInt(c.Text);
            FAIL() << "accepted '" << c.Text << "'";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message(), "'" + c.Text + "' is not a valid integer value");
        }
    }
}

// Leading spaces are skipped, but a tab or a trailing space is refused. Hex digits fill 32 bits
// before the sign applies: $FFFFFFFF is -1, so -$FFFFFFFF is 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterTextTest,
    ::testing::Values(
        TTextCase{"20", 20}, TTextCase{" 15", 15}, TTextCase{"   7", 7}, TTextCase{"15 ", {}},
        TTextCase{"\t15", {}}, TTextCase{"$1A", 26}, TTextCase{"x1a", 26}, TTextCase{"X1A", 26},
        TTextCase{"0x1A", 26}, TTextCase{"0X1a", 26}, TTextCase{"-$10", -16}, TTextCase{"+$10", 16},
        TTextCase{"-0x10", -16}, TTextCase{"+7", 7}, TTextCase{"-0", 0}, TTextCase{"007", 7},
        TTextCase{"2147483647", 2147483647}, TTextCase{"2147483648", {}},
        TTextCase{"-2147483648", INT32_MIN}, TTextCase{"-2147483649", {}},
        TTextCase{"00000000002147483647", 2147483647}, TTextCase{"99999999999999999999", {}},
        TTextCase{"$7FFFFFFF", 2147483647}, TTextCase{"$80000000", INT32_MIN}, TTextCase{"$FFFFFFFF", -1},
        TTextCase{"-$FFFFFFFF", 1}, TTextCase{"-$80000000", INT32_MIN}, TTextCase{"$000000001", 1},
        TTextCase{"$100000000", {}}, TTextCase{"", {}}, TTextCase{" ", {}}, TTextCase{"+", {}},
        TTextCase{"-", {}}, TTextCase{"0x", {}}, TTextCase{"$", {}}, TTextCase{"-x", {}},
        TTextCase{"1.5", {}}, TTextCase{"1e3", {}}, TTextCase{"+-1", {}}, TTextCase{"- 1", {}},
        TTextCase{"00x1A", {}}, TTextCase{"$1G", {}}, TTextCase{"abc", {}}, TTextCase{"$ 1", {}},
        TTextCase{"\xD9\xA3", {}} /* Arabic-Indic three */, TTextCase{std::string("1\0" "2", 3), {}}));

}  // namespace
}  // namespace orvanta
