// libFuzzer: random field texts and check-box states fed to the model's setup
// and tick, on the torus of a panel or on a field map of any shape (bounded or
// a torus, with outside and excluded cells and seeds). Each call succeeds with
// the model's invariants intact, or fails with the failure its fields call for
// and changes nothing it must not; and a twin model whose tick runs the plain
// way ends every call bit for bit alike.
#include "Differences.h"
#include "Errors.h"
#include "ModelInvariants.h"
#include "ModelStandIns.h"
#include "ParameterTextOracle.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace orvanta;
using namespace orvanta::testing;
using orvanta::fuzzing::OracleConversionMessage;
using orvanta::fuzzing::OracleParameterValue;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

std::string FieldText(FuzzedDataProvider& input) {
    static const char* const interesting[] = {"20", "27", "50", "0", "-1", "1", "2", "255", "256", "100", "-100",
                                              "2147483647", "-2147483648", "$FFFFFFFF", " 15", "15 ", "", "x1a"};
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0: return input.PickValueInArray(interesting);
        case 1: return std::to_string(input.ConsumeIntegralInRange(-300, 300));
        case 2: return std::to_string(input.ConsumeIntegral<std::int32_t>());
        default: return input.ConsumeRandomLengthString(12);
    }
}

// A map of up to 24 x 24 cells, its edges, and its roles and seeds either
// cell by cell from the input's bytes (the role a byte's value modulo 3, a
// seed where its top bit is set; cells past the input's end may develop) or
// scattered at random with shares of every hundred cells the input gives.
TFieldMap MapOf(FuzzedDataProvider& input) {
    const auto columns = input.ConsumeIntegralInRange<std::int32_t>(1, 24);
    const auto rows = input.ConsumeIntegralInRange<std::int32_t>(1, 24);
    TFieldMap map(columns, rows, input.ConsumeBool() ? TEdges::Torus : TEdges::Bounded);
    if (input.ConsumeBool()) {
        const std::vector<std::uint8_t> cells = input.ConsumeBytes<std::uint8_t>(map.CellCount());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            map.Roles[i] = static_cast<TCellRole>(cells[i] % 3);
            map.Seeds[i] = cells[i] >> 7;
        }
    } else {
        const auto outside = input.ConsumeIntegralInRange<std::uint32_t>(0, 100);
        const auto excluded = input.ConsumeIntegralInRange<std::uint32_t>(0, 100);
        const auto seeds = input.ConsumeIntegralInRange<std::uint32_t>(0, 100);
        auto state = input.ConsumeIntegral<std::uint32_t>();
        const auto draw = [&state] {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % 100;
        };
        for (std::size_t i = 0; i < map.CellCount(); ++i) {
            const std::uint32_t role = draw();
            map.Roles[i] = role < outside              ? TCellRole::Outside
                           : role < outside + excluded ? TCellRole::Excluded
                                                       : TCellRole::MayDevelop;
            map.Seeds[i] = draw() < seeds ? 1 : 0;
        }
    }
    return map;
}

// What holds of a map's cells right after a setup: an outside or excluded
// cell has no potential, a planted seed has 1.0, any other cell that may
// develop 0 or (a random seed) 1.0.
std::optional<std::string> BrokenSetupOnMap(const TCellModel& model) {
    const TFieldMap& map = *model.FieldMap();
    for (std::size_t i = 0; i < map.CellCount(); ++i) {
        const long double potential = model.Cells.data()[i].Potential;
        if (map.Roles[i] != TCellRole::MayDevelop) {
            if (RealBytes(potential) != RealBytes(0.0L)) return "setup gave an excluded or outside cell potential";
        } else if (map.Seeds[i] != 0) {
            if (potential != 1.0L) return "setup left a seed of the map without potential";
        } else if (RealBytes(potential) != RealBytes(0.0L) && potential != 1.0L) {
            return "setup left a potential other than 0 and 1";
        }
    }
    return std::nullopt;
}

// The failure a tick must end with, if any: the first invalid field in the
// order of reading, then a zero "die with age :".
std::optional<std::string> ExpectedTickFailure(const TFakeParameters& p) {
    for (const std::string* text : {&p.Probab, &p.Noise, &p.Death})
        if (!OracleParameterValue(*text)) return OracleConversionMessage(*text);
    if (*OracleParameterValue(p.Death) == 0) return std::string("Floating point division by zero");
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::fesetround(FE_TONEAREST);
    FuzzedDataProvider input(data, size);
    const std::int32_t width = input.ConsumeIntegralInRange(1, 48);
    const std::int32_t height = input.ConsumeIntegralInRange(1, 48);
    const auto seed = input.ConsumeIntegral<std::uint32_t>();
    std::optional<TFieldMap> map;
    if (input.ConsumeBool()) map = MapOf(input);
    constexpr auto Painted = TModelRig::TPicture::Painted;
    const auto rigOf = [&](TTickMethod method) {
        return map ? std::make_unique<TModelRig>(*map, seed, Painted, method)
                   : std::make_unique<TModelRig>(width, height, seed, Painted, method);
    };
    const std::unique_ptr<TModelRig> model = rigOf(TTickMethod::Fast), twin = rigOf(TTickMethod::Plain);
    TModelRig &rig = *model, &plain = *twin;
    const auto setFields = [&] {
        rig.Parameters.Probab = FieldText(input);
        rig.Parameters.Noise = FieldText(input);
        rig.Parameters.Death = FieldText(input);
        rig.Parameters.Rnd = input.ConsumeBool();
        rig.Parameters.Aging = input.ConsumeBool();
        plain.Parameters = rig.Parameters;
    };
    // The plain twin does what the model did; its failures were checked on the
    // model already.
    const auto plainAlike = [&](const auto& call) {
        try {
            call(plain.Model);
        } catch (const EOrvantaError&) {
        }
        if (!(TModelSnapshot(plain) == TModelSnapshot(rig))) Fail("the fast tick and the plain one differ");
    };
    setFields();

    bool noiseNeverNegative = true;
    const auto setup = [&](bool create) {
        const bool deathValid = OracleParameterValue(rig.Parameters.Death).has_value();
        try {
            if (create)
                rig.Model.CreateCells();
            else
                rig.Model.NewSetup();
            if (!deathValid) Fail("setup accepted an invalid \"die with age :\"");
        } catch (const EOrvantaError& error) {
            if (deathValid || error.Message() != OracleConversionMessage(rig.Parameters.Death))
                Fail("setup failed with: " + error.Message());
        }
        plainAlike([&](TCellModel& model) {
            model.StepCount = rig.Model.StepCount;
            if (create)
                model.CreateCells();
            else
                model.NewSetup();
        });
        noiseNeverNegative = true;
        if (rig.Model.LastDeveloped != 0) Fail("setup left the plotted count");
        for (std::size_t i = 0; i < rig.Model.Cells.size(); ++i)
            if (rig.Model.Cells.data()[i].State() != 0) Fail("setup left a developed cell");
        if (map)
            if (const auto broken = BrokenSetupOnMap(rig.Model)) Fail(*broken);
    };
    setup(true);

    for (int step = 0; step < 40 && input.remaining_bytes() > 0; ++step) {
        if (input.ConsumeIntegralInRange(0, 3) == 0) setFields();
        if (input.ConsumeIntegralInRange(0, 9) == 0) {
            rig.Model.StepCount = 0;
            setup(false);
            continue;
        }
        const std::optional<std::string> failure = ExpectedTickFailure(rig.Parameters);
        const TModelSnapshot before(rig);
        try {
            rig.Model.Timer1Timer();
            if (failure) Fail("the tick did not fail with: " + *failure);
        } catch (const EOrvantaError& error) {
            if (!failure || error.Message() != *failure) Fail("the tick failed with: " + error.Message());
            const std::string changed = SnapshotDifference(TModelSnapshot(rig), before);
            if (!changed.empty()) Fail("a failing tick changed the model: " + changed);
            plainAlike([](TCellModel& model) { model.Timer1Timer(); });
            continue;
        }
        plainAlike([](TCellModel& model) { model.Timer1Timer(); });
        const auto noise = OracleParameterValue(rig.Parameters.Noise);
        if (static_cast<std::int32_t>(static_cast<std::uint32_t>(*noise) * 10u) < 0) noiseNeverNegative = false;
        if (const auto broken = BrokenInvariant(rig.Model, noiseNeverNegative)) Fail(*broken);
    }
    return 0;
}
