// The cluster of the Windows build's tests under wine, which cannot start
// Linux programs: two shards and a front started here as the Linux tests
// start theirs (tests/support/clickhouse_test_cluster.h).
//
//   tovak-clickhouse-cluster PORTFILE < CONTROL
//
// Writes the servers' HTTP port into PORTFILE once all three answer, then
// reads its standard input to the end and stops the servers by their pids.
// Exit code 0, or 1 when the cluster could not be started (the reason on
// standard error).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/support/clickhouse_test_cluster.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    tovak::testing::ClickHouseTestCluster cluster;
    const std::string why = cluster.Start();
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    {
        std::ofstream port(std::string(argv[1]) + ".tmp");
        port << cluster.Address(0).port << "\n";
    }
    std::rename((std::string(argv[1]) + ".tmp").c_str(), argv[1]);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    cluster.Stop();
    return 0;
}
