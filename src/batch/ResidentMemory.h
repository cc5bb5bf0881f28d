// How much memory this process has held.
#pragma once

namespace orvanta::batch {

// The peak resident size of this process so far, in KiB (-1 if unknown).
long PeakResidentKiB();

}  // namespace orvanta::batch
