#include <benchmark/benchmark.h>

namespace orvanta {
void RegisterModelBenchmarks();
}

int main(int argc, char** argv) {
    orvanta::RegisterModelBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
