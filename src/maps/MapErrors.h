// The two ways a map can fail its caller.
#pragma once

#include <stdexcept>

namespace orvanta::maps {

// A map, or an option about one, that cannot be used: a missing, unreadable,
// truncated or empty file, one too large for memory, a band or nodata value
// that does not fit, maps that do not lie on one grid, a class list that makes
// no sense. The message is one line naming the file; a caller refuses the work
// before it writes anything (orvanta-batch: exit 2).
class EBadMapInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An output map that could not be written (a full disk, a file-size limit, a
// folder that cannot be written): nothing was left under its name.
class EMapOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace orvanta::maps
