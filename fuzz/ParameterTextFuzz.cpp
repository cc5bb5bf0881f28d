// libFuzzer: the product's parameter-text rule against the oracle.
#include "Errors.h"
#include "ParameterText.h"
#include "ParameterTextOracle.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built from pointer and size, so a zero byte stays in the text instead of ending it.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto expected = orvanta::fuzzing::OracleParameterValue(text);
    try {
        const std::int32_t value = orvanta::ParameterToInt(text);
        // An empty expected is tested first because it must not be dereferenced. For "$FFFFFFFF"
        // the oracle gives -1, so any other value aborts, which libFuzzer reports as a crash.
        if (!expected || *expected != value) {
            std::fprintf(stderr, "accepted as %d, oracle says %s\n", value,
                         expected ? std::to_string(*expected).c_str() : "invalid");
            std::abort();
        }
    } catch (const orvanta::EConvertError& error) {
        if (expected) {
            std::fprintf(stderr, "rejected, oracle says %d\n", *expected);
            std::abort();
        }
        // Both sides reject here, yet the message must still quote the whole text, leading spaces
        // included.
        if (error.Message() != orvanta::fuzzing::OracleConversionMessage(text)) {
            std::fprintf(stderr, "wrong message: %s\n", error.Message().c_str());
            std::abort();
        }
    }
    return 0;
}
