// The table of the resources compiled into the program; the build generates
// its definition from resources/tovak.rc and the files it names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct EmbeddedResource {
    const char* type;
    uint16_t id;
    const unsigned char* data;
    size_t size;
};

extern const EmbeddedResource kEmbeddedResources[];
extern const size_t kEmbeddedResourceCount;

}  // namespace platform
