// A fixed run whose every cell field and developed count is pinned by a digest.
// Any change to the model's arithmetic, order of passes or draws shows here.
#include "ModelStandIns.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace orvanta::testing {
namespace {

// Running hash over bytes in the order they are added. Each byte is xored in before the
// multiplication, so swapping two values generally changes the result.
struct TDigest {
    std::uint64_t Value = 1469598103934665603ull;  // FNV-1a
    void Add(const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            Value ^= static_cast<const unsigned char*>(data)[i];
            Value *= 1099511628211ull;
        }
    }
    // Hashes the value's object bytes, so its width counts and padding would too; the long doubles
    // are passed through RealBytes first.
    template <class T>
    void Add(const T& value) {
        Add(&value, sizeof value);
    }
};

std::uint64_t DigestOfRun(int ticks) {
    TModelRig rig(404, 404, 20261215);
    rig.Parameters.Rnd = true;
    rig.Parameters.Death = "40";
    rig.Model.CreateCells();
    TDigest digest;
    for (int tick = 1; tick <= ticks; ++tick) {
        // Aging is off for ticks 150 to 219, switched before the tick runs, so the digest covers
        // both settings and both changes.
        if (tick == 150) rig.Parameters.Aging = false;
        if (tick == 220) rig.Parameters.Aging = true;
        rig.Model.Timer1Timer();
        digest.Add(rig.Model.LastDeveloped);
        // Hashed after every tick, so a difference that later evens out still shows.
        for (std::size_t i = 0; i < rig.Model.Cells.size(); ++i) {
            const TCell& cell = rig.Model.Cells.data()[i];
            digest.Add(RealBytes(cell.Potential));
            digest.Add(cell.Birth);
            digest.Add(cell.Age);
            digest.Add(cell.Gray);
            digest.Add(cell.State());
            digest.Add(RealBytes(rig.Model.Influence.data()[i]));
        }
    }
    return digest.Value;
}

TEST(GoldenRun, ThreeHundredTicksGiveThePinnedDigest) {
    const std::uint64_t digest = DigestOfRun(300);
    // Sixteen hex digits, zero-padded, and the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    EXPECT_STREQ(text, "c3f96c015b891d2b");
}

}  // namespace
}  // namespace orvanta::testing
