// Runs every test with the default rounding direction: the model switches the
// whole program to truncation on its first tick, and tests must not inherit that.
#include <gtest/gtest.h>

#include <cfenv>

namespace {
class TRestoreRounding : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { std::fesetround(FE_TONEAREST); }
};
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TRestoreRounding);
    return RUN_ALL_TESTS();
}
