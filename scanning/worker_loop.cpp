#include "scanning/worker_loop.h"

#include <vector>

#include "base/logs.h"
#include "base/service_state.h"
#include "base/text_helpers.h"
#include "platform/error.h"
#include "platform/thread.h"
#include "scanning/network_enumeration.h"
#include "scanning/scan_process.h"
#include "scanning/scheduler.h"

namespace tovak {

int WorkerLoop(ServiceState& context) {
    platform::SetCurrentThreadPriority(platform::kPriorityIdle);
    context.ReadScheduleSettings();
    if (!context.schedule_thread.Start([&context] { ScheduleThread(context); })) {
        LogError("Could not create schedule thread, details: " + SystemErrorText(platform::LastError()) + "].");
    }
    ReEnumerateNetwork(context, true);

    // In order of priority: when several are signalled the first wins.
    const std::vector<platform::Event*> events{&context.stop_event, &context.scan_request_event,
                                               &context.enumerate_request_event,
                                               &context.station_search_request_event};
    for (;;) {
        const int which = platform::Event::WaitAny(events);
        if (which == 0) {
            // The schedule thread sees the same stop event.
            context.schedule_thread.Join();
            LogService("Tovak service and HTML server have been stoped successfully");
            return 0;
        }
        CurrentScanReport() = ScanReport{};
        if (which == 1) {
            ReloadIfRequested(context);
            // A page that asks marks the scan running and sets the flag; a
            // request that finds the scan marked running without the flag
            // comes while an operation started by a page is under way.
            if (!(context.scan_state == 1 && !context.request_flag)) RunScan(context);
        } else if (which == 2) {
            ReEnumerateNetwork(context, false);
        } else if (which == 3) {
            SearchStation(context);
        }
        CurrentScanReport() = ScanReport{};
    }
}

}  // namespace tovak
