// Runs every test from the rounding direction a program starts with: the model
// switches the whole program to truncation on its first tick, and tests must
// not inherit that.
#include "RoundingGuard.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new orvanta::testing::TGuardRoundingOfEachTest);
    return RUN_ALL_TESTS();
}
