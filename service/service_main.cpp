// The service program Tovak.
#include <string>
#include <vector>

#include "platform/process.h"
#include "service/service_control.h"

int main(int argc, char** argv) {
    return tovak::ServiceProgramMain(platform::CommandLineArguments(argc, argv));
}
