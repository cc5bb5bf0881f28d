// Input that cannot be run.
#pragma once

#include <stdexcept>

namespace orvanta::batch {

// The message is the one line the user reads.
class EBadInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace orvanta::batch
