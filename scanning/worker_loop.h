// The worker loop: runs scans, enumerations and station searches on request,
// one at a time, at idle priority, until the service stops. It starts the
// schedule thread and joins it before it returns.
#pragma once

namespace tovak {

class ServiceState;

int WorkerLoop(ServiceState& context);

}  // namespace tovak
