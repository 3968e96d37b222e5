// Resources carried by the running program: on Windows the executable's
// resources (compiled from resources/tovak.rc), on Linux the same files
// compiled into the program as byte arrays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Error codes of a failed lookup.
constexpr uint32_t kErrorResourceTypeNotFound = 1813;
constexpr uint32_t kErrorResourceNameNotFound = 1814;

// The step of a lookup that failed.
enum class ResourceFailure {
    kNone,
    kNotFound,   // locating the resource
    kNotLoaded,  // loading it into memory
    kNotLocked,  // locking it in memory
};

struct ResourceBytes {
    const unsigned char* data = nullptr;
    size_t size = 0;
};

// Finds the resource of the type `type` (for example "BinaryStream"; type
// names compare without case) whose name is "#" and `id` in decimal. On
// success *bytes points at the resource's bytes, which stay valid while the
// program runs. On failure *error receives the failed step's error code.
ResourceFailure FindProgramResource(const char* type, uint16_t id, ResourceBytes* bytes,
                                    uint32_t* error);

}  // namespace platform
