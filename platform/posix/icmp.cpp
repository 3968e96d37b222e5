// Linux has no ICMP.DLL: there is nothing to load, and the probe that would
// use it sends nothing anyway.
#include "platform/icmp.h"

namespace platform {

struct IcmpLibrary::Impl {
    std::string failure;
};

IcmpLibrary::IcmpLibrary() : impl_(std::make_unique<Impl>()) {}
IcmpLibrary::~IcmpLibrary() = default;

bool IcmpLibrary::Needed() { return false; }
bool IcmpLibrary::Usable() const { return false; }
const std::string& IcmpLibrary::Failure() const { return impl_->failure; }

}  // namespace platform
