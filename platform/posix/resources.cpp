#include "platform/resources.h"

#include <strings.h>

#include "platform/posix/embedded_resources.h"

namespace platform {

ResourceFailure FindProgramResource(const char* type, uint16_t id, ResourceBytes* bytes,
                                    uint32_t* error) {
    bool type_known = false;
    for (size_t i = 0; i < kEmbeddedResourceCount; ++i) {
        const EmbeddedResource& resource = kEmbeddedResources[i];
        if (strcasecmp(resource.type, type) != 0) continue;
        type_known = true;
        if (resource.id != id) continue;
        bytes->data = resource.data;
        bytes->size = resource.size;
        *error = 0;
        return ResourceFailure::kNone;
    }
    *error = type_known ? kErrorResourceNameNotFound : kErrorResourceTypeNotFound;
    return ResourceFailure::kNotFound;
}

}  // namespace platform
