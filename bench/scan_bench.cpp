// A whole scan as the service runs it: RunScan over the network and the
// stations of a program folder's Tovak.ini, the new database committed in its
// "DB Files" folder, the logs written in the same folder.
//
//   cmake --build --preset linux --target scan_bench
//   build/linux/scan_bench --program=DIR [benchmark flags]
//
// DIR holds the Tovak.ini to use (for example one written by
// scripts/make-demo-network --ini DIR). Each iteration is one RunScan; a run
// that does not end with ScanState 0 is reported as an error. bench/scan_bench.sh
// compares it with updatedb over the same tree.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/logs.h"
#include "database/file_database.h"
#include "scanning/network_provider.h"
#include "scanning/scan_process.h"
#include "service/service_context.h"

namespace {

std::string g_program;
// --accept-folder-errors: a scan that ends "complete with errors" (a folder
// the account may not list, on a real tree) counts too.
bool g_accept_folder_errors = false;

void BM_Scan(benchmark::State& state) {
    tovak::ServiceContext context;
    context.program_folder = g_program;
    if (!tovak::OpenLogs(g_program) || !context.main_profile.OpenIn(g_program) ||
        !context.stats_profile.OpenIn(g_program, "SearchRes")) {
        state.SkipWithError("the program folder cannot be used");
        return;
    }
    context.network = tovak::CreateNetworkProvider(context.main_profile);
    if (!context.network) {
        state.SkipWithError("the GENERAL network setting selects no network");
        return;
    }
    int64_t items = 0;
    for (auto _ : state) {
        tovak::RunScan(context);
        if (context.scan_state != 0 && !g_accept_folder_errors) {
            state.SkipWithError("the scan did not complete successfully (see scan.log)");
            break;
        }
        items = context.scan_items;
    }
    state.counters["items"] = static_cast<double>(items);
    state.SetItemsProcessed(state.iterations() * items);
    tovak::CloseLogs();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--program=", 10) == 0) {
            g_program = argv[i] + 10;
        } else if (std::strcmp(argv[i], "--accept-folder-errors") == 0) {
            g_accept_folder_errors = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (g_program.empty()) {
        std::fprintf(stderr, "usage: scan_bench --program=DIR [benchmark flags]\n");
        return 2;
    }
    int count = static_cast<int>(args.size());
    benchmark::RegisterBenchmark("scan", BM_Scan)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
