#include "database/database_error.h"

#include <mutex>

#include "base/logs.h"

namespace tovak {

namespace {

std::mutex& ErrorMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& ErrorText() {
    static std::string text;
    return text;
}

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& Sink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

// The runtime's error numbers that system codes map onto, and their texts.
enum RuntimeErrno {
    kNoError = 0,
    kENOENT = 2,
    kE2BIG = 7,
    kENOEXEC = 8,
    kEBADF = 9,
    kECHILD = 10,
    kEAGAIN = 11,
    kENOMEM = 12,
    kEACCES = 13,
    kEEXIST = 17,
    kEXDEV = 18,
    kEINVAL = 22,
    kEMFILE = 24,
    kENOSPC = 28,
    kEPIPE = 32,
    kENOTEMPTY = 41,
};

int RuntimeErrnoFromCode(uint32_t code) {
    switch (code) {
        case 0: return kNoError;
        case 1: return kEINVAL;     // invalid function
        case 2:                     // file not found
        case 3:                     // path not found
        case 15:                    // invalid drive
        case 18:                    // no more files
        case 53:                    // bad network path
        case 67:                    // bad network name
        case 161:                   // bad path name
        case 206: return kENOENT;   // file name too long
        case 4: return kEMFILE;
        case 5:                     // access denied
        case 16:                    // current directory
        case 33:                    // lock violation
        case 65:                    // network access denied
        case 82:                    // cannot make
        case 83:                    // fail I24
        case 108:                   // drive locked
        case 132:                   // seek on device
        case 158:                   // not locked
        case 167: return kEACCES;   // lock failed
        case 6:                     // invalid handle
        case 114:                   // invalid target handle
        case 130: return kEBADF;    // direct access handle
        case 7:                     // arena trashed
        case 8:                     // not enough memory
        case 9:                     // invalid block
        case 1816: return kENOMEM;  // not enough quota
        case 10: return kE2BIG;
        case 11: return kENOEXEC;
        case 12:                    // invalid access
        case 13:                    // invalid data
        case 87:                    // invalid parameter
        case 131: return kEINVAL;   // negative seek
        case 17: return kEXDEV;
        case 80:                    // file exists
        case 183: return kEEXIST;   // already exists
        case 89:                    // no process slots
        case 164:                   // max threads reached
        case 215: return kEAGAIN;   // nesting not allowed
        case 109: return kEPIPE;
        case 112: return kENOSPC;
        case 128:                   // wait no children
        case 129: return kECHILD;   // child not complete
        case 145: return kENOTEMPTY;
        default: break;
    }
    if (code >= 19 && code <= 36) return kEACCES;    // write protect .. sharing buffer exceeded
    if (code >= 188 && code <= 202) return kENOEXEC;  // bad executable formats
    return kEINVAL;
}

const char* RuntimeErrnoText(int number) {
    switch (number) {
        case kNoError: return "No error";
        case kENOENT: return "No such file or directory";
        case kE2BIG: return "Arg list too long";
        case kENOEXEC: return "Exec format error";
        case kEBADF: return "Bad file descriptor";
        case kECHILD: return "No child processes";
        case kEAGAIN: return "Resource temporarily unavailable";
        case kENOMEM: return "Not enough space";
        case kEACCES: return "Permission denied";
        case kEEXIST: return "File exists";
        case kEXDEV: return "Improper link";
        case kEINVAL: return "Invalid argument";
        case kEMFILE: return "Too many open files";
        case kENOSPC: return "No space left on device";
        case kEPIPE: return "Broken pipe";
        case kENOTEMPTY: return "Directory not empty";
        default: return "Unknown error";
    }
}

}  // namespace

std::string LastDatabaseError() {
    std::lock_guard<std::mutex> lock(ErrorMutex());
    return ErrorText();
}

void SetLastDatabaseError(const std::string& message) {
    std::lock_guard<std::mutex> lock(ErrorMutex());
    ErrorText() = message.substr(0, kLastDatabaseErrorSize - 1);
}

std::string IoErrorText(uint32_t code) { return RuntimeErrnoText(RuntimeErrnoFromCode(code)); }

void ReportDatabaseError(const std::string& message, bool remember) {
    LogError(message);
    if (remember) SetLastDatabaseError(message);
    std::lock_guard<std::mutex> lock(SinkMutex());
    if (Sink()) Sink()(message);
}

void SetDatabaseMessageSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    Sink() = std::move(sink);
}

}  // namespace tovak
