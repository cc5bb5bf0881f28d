#include "Design.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvanta::batch {
namespace {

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
        {"abc", {}, "--threshold: 'abc' is not a valid integer value"},
        {"", {}, "--threshold: '' is not a valid integer value"},
        {"1,,2", {}, "'' is not a valid integer value"},
        {"5:1:1", {}, "never gets from 5 to 1"},
        {"1:5:0", {}, "never gets from 1 to 5"},
        {"1:5", {}, "'1:5' is not a range FROM:TO:STEP"},
        {"0:2000000000:1", {}, "more than 1000000 values"},
        {"2147483648", {}, "'2147483648' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        if (!c.Values.empty()) {
            EXPECT_EQ(ParseValueList(c.Text, "--threshold"), c.Values) << c.Text;
            continue;
        }
        try {
            ParseValueList(c.Text, "--threshold");
            ADD_FAILURE() << "accepted " << c.Text;
        } catch (const EBadInput& error) {
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << c.Text << ": " << error.what();
        }
    }
}

TEST(ValueList, ChoicesAreOnOffOrBoth) {
    EXPECT_EQ(ParseChoice("on", "--aging"), std::vector<bool>{true});
    EXPECT_EQ(ParseChoice("off", "--aging"), std::vector<bool>{false});
    EXPECT_EQ(ParseChoice("both", "--aging"), (std::vector<bool>{false, true}));
    EXPECT_THROW(ParseChoice("yes", "--aging"), EBadInput);
}

// Runs are numbered with the parameters in the documented order, repetition
// last (varying fastest).
TEST(Design, RunsAreNumberedParametersFirstRepetitionLast) {
    TDesign design;
    design.Thresholds = {10, 20};
    design.Noises = {0, 27, 50};
    design.DeathAges = {40};
    design.Agings = {false, true};
    design.RandomCells = {false};
    design.Repetitions = 2;
    ASSERT_EQ(design.RunCount(), 24);
    std::int64_t number = 0;
    for (std::int32_t threshold : design.Thresholds)
        for (std::int32_t noise : design.Noises)
            for (bool aging : design.Agings)
                for (std::int32_t repetition = 0; repetition < 2; ++repetition, ++number) {
                    const TRunSettings run = design.Run(number);
                    EXPECT_EQ(run.Number, number);
                    EXPECT_EQ(run.Threshold, threshold);
                    EXPECT_EQ(run.Noise, noise);
                    EXPECT_EQ(run.Aging, aging);
                    EXPECT_EQ(run.Repetition, repetition);
                    EXPECT_EQ(run.Point, number / 2);
                    EXPECT_EQ(run.Steps, 40) << "a run's steps default to its die-with-age";
                }
}

TEST(Design, WhatCannotBeRunIsRefusedBeforeAnyRun) {
    struct {
        const char* Case;
        void (*Change)(TDesign&);
        const char* Message;
    } const cases[] = {
        {"die-with-age 0", [](TDesign& d) { d.DeathAges = {50, 0}; }, "--die-with-age: Floating point division by zero"},
        {"no steps", [](TDesign& d) { d.DeathAges = {-3}; }, "--steps is needed"},
        {"size 0", [](TDesign& d) { d.Size = 0; }, "--size"},
        {"size 4097", [](TDesign& d) { d.Size = 4097; }, "--size"},
        {"no repetitions", [](TDesign& d) { d.Repetitions = 0; }, "--repetitions"},
        {"steps 0", [](TDesign& d) { d.Steps = 0; }, "--steps"},
    };
    for (const auto& c : cases) {
        TDesign design;
        c.Change(design);
        try {
            design.Validate();
            ADD_FAILURE() << c.Case;
        } catch (const EBadInput& error) {
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << c.Case << ": " << error.what();
        }
    }
    TDesign negative;
    negative.DeathAges = {-3};
    negative.Steps = 10;
    EXPECT_NO_THROW(negative.Validate()) << "with --steps a run need not end by itself";
}

}  // namespace
}  // namespace orvanta::batch
