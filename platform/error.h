// System error codes and their texts.
//
// The core speaks Windows system error codes everywhere, because the product's
// messages quote them. On Windows they are the real codes; on Linux the platform
// layer maps errno and library errors onto them.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Codes the core uses by name.
enum ErrorCode : uint32_t {
    kErrorSuccess = 0,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorTooManyOpenFiles = 4,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorWriteProtect = 19,
    kErrorSharingViolation = 32,
    kErrorLockViolation = 33,
    kErrorHandleEof = 38,
    kErrorNotSupported = 50,
    kErrorBadNetPath = 53,
    kErrorNetworkBusy = 54,
    kErrorBadNetName = 67,
    kErrorFileExists = 80,
    kErrorAlreadyAssigned = 85,
    kErrorInvalidPassword = 86,
    kErrorInvalidParameter = 87,
    kErrorBrokenPipe = 109,
    kErrorDiskFull = 112,
    kErrorInsufficientBuffer = 122,
    kErrorInvalidName = 123,
    kErrorDirNotEmpty = 145,
    kErrorBusy = 170,
    kErrorAlreadyExists = 183,
    kErrorFilenameTooLong = 206,
    kErrorNoMoreItems = 259,
    kErrorWaitTimeout = 258,
    kErrorNoSystemResources = 1450,
    kErrorServiceAlreadyRunning = 1056,
    kErrorServiceDisabled = 1058,
    kErrorServiceDoesNotExist = 1060,
    kErrorServiceCannotAcceptCtrl = 1061,
    kErrorServiceNotActive = 1062,
    kErrorFailedServiceControllerConnect = 1063,
    kErrorServiceExists = 1073,
    kErrorServiceMarkedForDelete = 1072,
    kErrorCancelled = 1223,
    kErrorConnectionUnavail = 1201,
    kErrorDeviceAlreadyRemembered = 1202,
    kErrorNoNetOrBadPath = 1203,
    kErrorExtendedError = 1208,
    kErrorNoNetwork = 1222,
    kErrorLogonFailure = 1326,
    kErrorLogonTypeNotGranted = 1385,
    kErrorInvalidData = 13,
};

// The calling thread's last error code (GetLastError on Windows; on Linux the
// code the platform layer stored for the thread's last failing call).
uint32_t LastError();
void SetLastError(uint32_t code);

// The standard English system message for `code`, ending with the system's line
// end (CR LF), as the operating system gives it; empty when there is none.
std::string SystemMessage(uint32_t code);

// The standard English Windows message for the codes the service can meet,
// without a line end; null for any other code. SystemMessage gives these on
// both targets, so that the logs read the same on Windows and under wine.
const char* StandardSystemMessage(uint32_t code);

// Maps an errno value (of a POSIX call, or of the C runtime on Windows) onto
// the Windows code; platform/errno_codes.cpp.
uint32_t ErrorFromErrno(int err);

}  // namespace platform
