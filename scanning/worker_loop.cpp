#include "scanning/worker_loop.h"

#include "platform/thread.h"
#include "service/logs.h"
#include "service/service_context.h"

namespace tovak {

int WorkerLoop(ServiceContext& context) {
    platform::SetCurrentThreadPriority(platform::kPriorityIdle);
    context.ReadScheduleSettings();
    const std::vector<platform::Event*> events{&context.stop_event, &context.scan_request_event};
    for (;;) {
        const int which = platform::Event::WaitAny(events);
        if (which == 0) {
            LogService("Tovak service and HTML server have been stoped successfully");
            return 0;
        }
        CurrentScanReport() = ScanReport{};
        ReloadIfRequested(context);
        CurrentScanReport() = ScanReport{};
    }
}

}  // namespace tovak
