// The service program Tovak.
#include <string>
#include <vector>

#include "service/service_control.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return tovak::ServiceProgramMain(args);
}
