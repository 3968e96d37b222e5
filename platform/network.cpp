// The portable part of the network provider interface.
#include "platform/network.h"

#include "platform/error.h"
#include "platform/share_reader.h"

namespace platform {

bool ParseUncPath(const std::u16string& path, UncPath* out) { return ParseUncPath(path, out, false); }

bool ParseUncPath(const std::u16string& path, UncPath* out, bool slash_in_names) {
    *out = UncPath{};
    if (path.size() < 3 || path[0] != u'\\' || path[1] != u'\\') return false;
    std::vector<std::u16string> parts;
    size_t start = 2;
    for (;;) {
        size_t end = path.find(u'\\', start);
        std::u16string part = path.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        const bool last = end == std::u16string::npos || end + 1 == path.size();
        if (part.empty() || part == u"." || part == u".." ||
            part.find_first_of(slash_in_names ? std::u16string(1, u'\0') : std::u16string(u"/\0", 2)) !=
                std::u16string::npos) {
            return false;
        }
        parts.push_back(std::move(part));
        if (last) break;
        start = end + 1;
    }
    out->station = parts[0];
    if (parts.size() > 1) out->share = parts[1];
    for (size_t i = 2; i < parts.size(); ++i) out->folders.push_back(parts[i]);
    return true;
}

uint32_t CheckShareFilePath(const std::u16string& path, const ShareAccount& account, UncPath* parts,
                            bool slash_in_names) {
    uint32_t code = kErrorSuccess;
    if (!ParseUncPath(path, parts, slash_in_names)) {
        code = kErrorInvalidName;
    } else if (parts->share.empty()) {
        code = kErrorBadNetPath;
    } else if (parts->folders.empty()) {
        code = kErrorAccessDenied;  // a share root is a folder
    } else if (account.user.empty()) {
        code = kErrorLogonFailure;
    }
    if (code != kErrorSuccess) SetLastError(code);
    return code;
}

}  // namespace platform
