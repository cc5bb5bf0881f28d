// orvanta-batch built without the map library (GDAL): no sweep on a map.
#include "SweepMap.h"

namespace orvanta::batch {

std::shared_ptr<const IMapFiles> ReopenMapFiles(const nlohmann::json&) {
    throw EBadInput("this orvanta-batch was built without maps (GDAL): it cannot merge or go on with a sweep on a map");
}

}  // namespace orvanta::batch
