/*
 * Checks the way from a field's text to a numbered run. ParseValueList and ParseChoice are tried
 * directly, then through the DesignFields table, whose Set parses a text and stores the result in
 * a TDesign; Validate then judges the design as a whole, and RunCount and Run turn it into
 * settings by run number. Bad input surfaces as an EFieldError that keeps the field's name apart
 * from the reason, so the refusal tests check which field is blamed as well as the wording. Every
 * test builds its own designs and shares no state with the others.
 */
#include "Design.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include <optional>
#include <string>
#include <vector>

namespace orvanta::batch {
namespace {

// A range includes TO only when a step lands on it: 10:35:10 ends at 30. In "5,$10:x12:1,-7" the
// middle item is hexadecimal, 16 to 18, and expands in place between its neighbours. For
// 2147483646:2147483647:5 the next value would be 2147483651, past 32 bits, so the range has to
// end after one value without wrapping round.
TEST(ValueList, ValuesAndRangesByTheWindowsIntegerRule) {
    struct {
        const char* Text;
        std::vector<std::int32_t> Values;  // empty: bad input
        const char* Message;               // part of the message for bad input
    } const cases[] = {
        {"20", {20}, nullptr},
        {"15,20,25", {15, 20, 25}, nullptr},
        {"10:30:10", {10, 20, 30}, nullptr},
        {"10:35:10", {10, 20, 30}, nullptr},
        {"30:10:-10", {30, 20, 10}, nullptr},
        {"5,$10:x12:1,-7", {5, 16, 17, 18, -7}, nullptr},
        {" 3", {3}, nullptr},
        {"2147483646:2147483647:5", {2147483646}, nullptr},
        {"abc", {}, "threshold: 'abc' is not a valid integer value"},
        {"", {}, "threshold: '' is not a valid integer value"},
        {"1,,2", {}, "'' is not a valid integer value"},
        {"5:1:1", {}, "never gets from 5 to 1"},
        {"1:5:0", {}, "never gets from 1 to 5"},
        {"1:5", {}, "'1:5' is not a range FROM:TO:STEP"},
        {"0:2000000000:1", {}, "more than 1000000 values"},
        {"2147483648", {}, "'2147483648' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        // Accepted texts give at least one value, which lets an empty list mark bad input. The
        // continue also matters because Message is null for these cases and must not reach the
        // search below.
        if (!c.Values.empty()) {
            EXPECT_EQ(ParseValueList(c.Text, "threshold"), c.Values) << c.Text;
            continue;
        }
        try {
            ParseValueList(c.Text, "threshold");
            // Reached only if nothing was thrown. An exception of another type is not caught here
            // and fails the test too.
            ADD_FAILURE() << "accepted " << c.Text;
        } catch (const EFieldError& error) {
            EXPECT_EQ(error.Field(), "threshold") << c.Text;
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << c.Text << ": " << error.what();
        }
    }
}

// "never" is a die-with-age, the largest, beside numbers; other lists, and
// a range, do not take it.
TEST(ValueList, NeverIsTheLargestDieWithAge) {
    const auto set = [](const char* field, const char* text) {
        TDesign design;
        // The result of the search is used without a check for the end, so the name given must be
        // one in DesignFields.
        std::find_if(DesignFields.begin(), DesignFields.end(), [&](const auto& f) {
            return std::string(f.Name) == field;
        })->Set(design, text);
        return design;
    };
    EXPECT_EQ(set("die_with_age", "never").die_with_age, std::vector<std::int32_t>{NeverDies});
    // The word may stand anywhere in a list, and $A is 10 in hexadecimal.
    EXPECT_EQ(set("die_with_age", "50,never,$A").die_with_age, (std::vector<std::int32_t>{50, 2147483647, 10}));
    // Refused in turn: the word for another field, the word as a range's end, and the word with a
    // capital, since case counts.
    for (const auto& [field, text] : {std::pair{"threshold", "never"}, std::pair{"die_with_age", "1:never:1"},
                                      std::pair{"die_with_age", "Never"}}) {
        try {
            set(field, text);
            ADD_FAILURE() << field << " accepted " << text;
        } catch (const EFieldError& error) {
            EXPECT_EQ(error.Field(), field) << text;
            EXPECT_NE(std::string(error.Reason()).find("is not a valid integer value"), std::string::npos)
                << error.what();
        }
    }
}

TEST(ValueList, ChoicesAreOnOffOrBoth) {
    EXPECT_EQ(ParseChoice("on", "aging"), std::vector<bool>{true});
    EXPECT_EQ(ParseChoice("off", "aging"), std::vector<bool>{false});
    // The order matters, not just the contents: off comes before on, and runs are numbered in the
    // order of the values.
    EXPECT_EQ(ParseChoice("both", "aging"), (std::vector<bool>{false, true}));
    EXPECT_THROW(ParseChoice("yes", "aging"), EBadInput);
}

// Runs are numbered with the parameters in the documented order, repetition
// last (varying fastest).
TEST(Design, RunsAreNumberedParametersFirstRepetitionLast) {
    TDesign design;
    design.threshold = {10, 20};
    design.noise = {0, 27, 50};
    design.die_with_age = {40};
    design.aging = {false, true};
    design.random_cells = {false};
    design.repetitions = 2;
    // 2 thresholds, 3 noises, 1 die-with-age, 2 agings, 1 random-cells choice and 2 repetitions
    // multiply to 24.
    ASSERT_EQ(design.RunCount(), 24);
    std::int64_t number = 0;
    // The loops nest in the numbering order, outermost slowest. The two parameters with a single
    // value need no loop, as they do not move the number.
    for (std::int32_t threshold : design.threshold)
        for (std::int32_t noise : design.noise)
            for (bool aging : design.aging)
                for (std::int32_t repetition = 0; repetition < 2; ++repetition, ++number) {
                    // Run 17, for example, is 12 + 4 + 1: threshold 20, noise 27, aging off,
                    // repetition 1, and point 8.
                    const TRunSettings run = design.Run(number);
                    EXPECT_EQ(run.Number, number);
                    EXPECT_EQ(run.Threshold, threshold);
                    EXPECT_EQ(run.Noise, noise);
                    EXPECT_EQ(run.Aging, aging);
                    EXPECT_EQ(run.Repetition, repetition);
                    // Repetitions of the same parameters share a point, so with 2 of them runs 16
                    // and 17 both belong to point 8.
                    EXPECT_EQ(run.Point, number / 2);
                    EXPECT_EQ(run.Steps, 40) << "a run's steps default to its die-with-age";
                }
}

TEST(Design, WhatCannotBeRunIsRefusedNamingItsField) {
    struct {
        const char* Case;
        // A lambda without captures converts to this plain function pointer. It is applied to a
        // fresh default design, so each case is refused for its one change alone.
        void (*Change)(TDesign&);
        const char* Field;
        const char* Reason;
    } const cases[] = {
        {"die-with-age 0", [](TDesign& d) { d.die_with_age = {50, 0}; }, "die_with_age", "Floating point division by zero"},
        {"no steps", [](TDesign& d) { d.die_with_age = {-3}; }, "steps", "needed"},
        {"steps past the limit by die-with-age", [](TDesign& d) { d.die_with_age = {2'000'000'000}; }, "steps", "needed"},
        {"size 0", [](TDesign& d) { d.size = 0; }, "size", "0 is not from 1 to 4096"},
        {"size 4097", [](TDesign& d) { d.size = 4097; }, "size", "4097 is not from 1 to 4096"},
        {"no repetitions", [](TDesign& d) { d.repetitions = 0; }, "repetitions", "0 is not 1 or more"},
        {"steps 0", [](TDesign& d) { d.steps = 0; }, "steps", "0 is not from 1 to 1000000000"},
        {"no thresholds", [](TDesign& d) { d.threshold.clear(); }, "threshold", "no values"},
    };
    for (const auto& c : cases) {
        TDesign design;
        c.Change(design);
        try {
            design.Validate();
            ADD_FAILURE() << c.Case;
        } catch (const EFieldError& error) {
            EXPECT_EQ(error.Field(), c.Field) << c.Case;
            // Only the start of the reason is compared, which lets "needed" stand for a longer
            // explanation.
            EXPECT_EQ(error.Reason().rfind(c.Reason, 0), 0u) << c.Case << ": " << error.Reason();
            EXPECT_EQ(std::string(error.what()), error.Field() + ": " + error.Reason());
        }
    }
    // A negative die-with-age gives no number of steps to default to, which is why it was refused
    // above; explicit steps make the same design valid.
    TDesign negative;
    negative.die_with_age = {-3};
    negative.steps = 10;
    EXPECT_NO_THROW(negative.Validate()) << "with steps a run need not end by itself";
    // 1000000 by 1000000 by 2147483647 is about 2.1e21 runs, beyond the 9.2e18 or so a 64-bit
    // signed run number can hold. The check must notice this without trusting a product that has
    // already overflowed.
    TDesign huge;
    huge.threshold.assign(1'000'000, 20);
    huge.noise.assign(1'000'000, 27);
    huge.repetitions = 2147483647;
    EXPECT_THROW(huge.Validate(), EBadInput) << "runs past what can be numbered";
}

// Every field's text by one rule: the window's integers (decimal, or
// hexadecimal after $, x or 0x), each with its range.
TEST(Design, EveryFieldReadsItsTextByTheWindowsIntegerRule) {
    // Unlike the helper in the test above, this one returns an untouched default design for a name
    // it does not find.
    const auto set = [](const char* name, const char* text) {
        TDesign design;
        for (const TDesignField& field : DesignFields)
            if (std::string(field.Name) == name) field.Set(design, text);
        return design;
    };
    EXPECT_EQ(set("size", "010").size, 10) << "no octal";
    EXPECT_EQ(set("size", "$10").size, 16);
    EXPECT_EQ(set("steps", "010").steps, 10);
    EXPECT_EQ(set("repetitions", "0x0A").repetitions, 10);
    EXPECT_EQ(set("threshold", "010").threshold, std::vector<std::int32_t>{10});
    EXPECT_EQ(set("seed", "09").seed, 9u);
    // The largest 64-bit unsigned value, in decimal and then in hexadecimal; one more is among the
    // refused texts below.
    EXPECT_EQ(set("seed", "18446744073709551615").seed, 18446744073709551615u);
    EXPECT_EQ(set("seed", "$FFFFFFFFFFFFFFFF").seed, 18446744073709551615u);
    EXPECT_EQ(set("aging", "both").aging, (std::vector<bool>{false, true}));
    const struct {
        const char* Field;
        const char* Text;
    } refused[] = {
        {"seed", "-1"}, {"seed", "18446744073709551616"}, {"seed", "1e3"}, {"size", "0"}, {"size", "4097"},
        {"steps", "1000000001"}, {"steps", "0"}, {"repetitions", "0"}, {"repetitions", "1.5"}, {"die_with_age", "1:"},
    };
    // Set itself must refuse these, ranges included: size 4097 fails here although Validate is
    // never called.
    for (const auto& r : refused) {
        try {
            set(r.Field, r.Text);
            ADD_FAILURE() << r.Field << " " << r.Text;
        } catch (const EFieldError& error) {
            EXPECT_EQ(error.Field(), r.Field) << r.Text;
        }
    }
    EXPECT_EQ(OptionName("die_with_age"), "--die-with-age");
}

}  // namespace
}  // namespace orvanta::batch
