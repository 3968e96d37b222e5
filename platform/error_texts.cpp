// The standard English texts of the Windows system messages the service can
// meet. Linux has no other source for them; on Windows they keep the logs in
// the same words whatever the system's own message tables say.
#include <unordered_map>

#include "platform/error.h"

namespace platform {

const char* StandardSystemMessage(uint32_t code) {
    static const std::unordered_map<uint32_t, const char*> kMessages = {
        {0, "The operation completed successfully."},
        {1, "Incorrect function."},
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {4, "The system cannot open the file."},
        {5, "Access is denied."},
        {6, "The handle is invalid."},
        {8, "Not enough memory resources are available to process this command."},
        {13, "The data is invalid."},
        {19, "The media is write protected."},
        {31, "A device attached to the system is not functioning."},
        {32, "The process cannot access the file because it is being used by another process."},
        {33, "The process cannot access the file because another process has locked a portion of the file."},
        {38, "Reached the end of the file."},
        {50, "The request is not supported."},
        {53, "The network path was not found."},
        {54, "The network is busy."},
        {55, "The specified network resource or device is no longer available."},
        {67, "The network name cannot be found."},
        {80, "The file exists."},
        {85, "The local device name is already in use."},
        {86, "The specified network password is not correct."},
        {87, "The parameter is incorrect."},
        {109, "The pipe has been ended."},
        {112, "There is not enough space on the disk."},
        {122, "The data area passed to a system call is too small."},
        {123, "The filename, directory name, or volume label syntax is incorrect."},
        {145, "The directory is not empty."},
        {170, "The requested resource is in use."},
        {183, "Cannot create a file when that file already exists."},
        {206, "The filename or extension is too long."},
        {258, "The wait operation timed out."},
        {259, "No more data is available."},
        {1056, "An instance of the service is already running."},
        {1058, "The service cannot be started, either because it is disabled or because it has no enabled devices associated with it."},
        {1060, "The specified service does not exist as an installed service."},
        {1061, "The service cannot accept control messages at this time."},
        {1062, "The service has not been started."},
        {1063, "The service process could not connect to the service controller."},
        {1072, "The specified service has been marked for deletion."},
        {1073, "The specified service already exists."},
        {1117, "The request could not be performed because of an I/O device error."},
        {1201, "The device is not currently connected but it is a remembered connection."},
        {1202, "The local device name has a remembered connection to another network resource."},
        {1203, "The network path was either typed incorrectly, does not exist, or the network provider is not currently available. Please try retyping the path or contact your network administrator."},
        {1207, "Cannot enumerate a noncontainer."},
        {1208, "An extended error has occurred."},
        {1219, "Multiple connections to a server or shared resource by the same user, using more than one user name, are not allowed. Disconnect all previous connections to the server or shared resource and try again."},
        {1222, "The network is not present or not started."},
        {1223, "The operation was canceled by the user."},
        {1237, "The operation could not be completed. A retry should be performed."},
        {1326, "The user name or password is incorrect."},
        {1385, "Logon failure: the user has not been granted the requested logon type at this computer."},
        {1450, "Insufficient system resources exist to complete the requested service."},
        {2250, "This network connection does not exist."},
    };
    auto it = kMessages.find(code);
    return it == kMessages.end() ? nullptr : it->second;
}

}  // namespace platform
