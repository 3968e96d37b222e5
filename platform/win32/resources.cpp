#include "platform/resources.h"

#include <windows.h>

#include <string>

#include "platform/text.h"

namespace platform {

ResourceFailure FindProgramResource(const char* type, uint16_t id, ResourceBytes* bytes,
                                    uint32_t* error) {
    std::u16string wide_type = Utf8ToWide(type);
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id),
                                reinterpret_cast<LPCWSTR>(wide_type.c_str()));
    if (found == nullptr) {
        *error = GetLastError();
        return ResourceFailure::kNotFound;
    }
    HGLOBAL loaded = LoadResource(module, found);
    if (loaded == nullptr) {
        *error = GetLastError();
        return ResourceFailure::kNotLoaded;
    }
    const void* locked = LockResource(loaded);
    if (locked == nullptr) {
        *error = GetLastError();
        return ResourceFailure::kNotLocked;
    }
    bytes->data = static_cast<const unsigned char*>(locked);
    bytes->size = SizeofResource(module, found);
    *error = bytes->size == 0 ? GetLastError() : 0;
    return ResourceFailure::kNone;
}

}  // namespace platform
