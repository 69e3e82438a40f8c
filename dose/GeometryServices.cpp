#include "dose/GeometryServices.h"

#include <atomic>

namespace voren {

namespace {
std::atomic<IGeometryServices*> g_services{nullptr};
}

IGeometryServices* GeometryServices() {
    return g_services.load();
}

void SetGeometryServices(IGeometryServices* services) {
    g_services.store(services);
}

} // namespace voren
