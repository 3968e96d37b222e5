// The Windows network: WNet enumeration and connections, folder listings on
// UNC paths with FindFirstFileW. A thin layer: the codes are the system's own.
#include <windows.h>
#include <winnetwk.h>

#include <memory>

#include "platform/network.h"
#include "platform/win32/win32_util.h"

namespace platform {
namespace {

std::wstring ToNative(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

std::u16string FromNative(const wchar_t* text) {
    if (text == nullptr) return std::u16string();
    return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// A NETRESOURCEW together with the strings it points at.
class NativeResource {
public:
    explicit NativeResource(const NetResource& resource)
        : local_(ToNative(resource.local_name)),
          remote_(ToNative(resource.remote_name)),
          comment_(ToNative(resource.comment)),
          provider_(ToNative(resource.provider)) {
        native_.dwScope = resource.scope;
        native_.dwType = resource.type;
        native_.dwDisplayType = resource.display_type;
        native_.dwUsage = resource.usage;
        native_.lpLocalName = local_.empty() ? nullptr : local_.data();
        native_.lpRemoteName = remote_.empty() ? nullptr : remote_.data();
        native_.lpComment = comment_.empty() ? nullptr : comment_.data();
        native_.lpProvider = provider_.empty() ? nullptr : provider_.data();
    }
    NativeResource(const NativeResource&) = delete;
    NativeResource& operator=(const NativeResource&) = delete;

    NETRESOURCEW* get() { return &native_; }

private:
    std::wstring local_, remote_, comment_, provider_;
    NETRESOURCEW native_{};
};

NetResource FromNativeResource(const NETRESOURCEW& native) {
    NetResource resource;
    resource.scope = native.dwScope;
    resource.type = native.dwType;
    resource.display_type = native.dwDisplayType;
    resource.usage = native.dwUsage;
    resource.local_name = FromNative(native.lpLocalName);
    resource.remote_name = FromNative(native.lpRemoteName);
    resource.comment = FromNative(native.lpComment);
    resource.provider = FromNative(native.lpProvider);
    return resource;
}

class EnumHandle {
public:
    explicit EnumHandle(HANDLE handle) : handle_(handle) {}
    ~EnumHandle() { ::WNetCloseEnum(handle_); }
    EnumHandle(const EnumHandle&) = delete;
    EnumHandle& operator=(const EnumHandle&) = delete;

private:
    HANDLE handle_;
};

class WNetProvider : public NetworkProvider {
public:
    uint32_t ListResources(const NetResource* parent, uint32_t type, std::vector<NetResource>* out) override {
        out->clear();
        std::unique_ptr<NativeResource> native;
        if (parent != nullptr) native = std::make_unique<NativeResource>(*parent);
        HANDLE handle = nullptr;
        DWORD result = ::WNetOpenEnumW(RESOURCE_GLOBALNET, type, 0, native ? native->get() : nullptr, &handle);
        if (result != NO_ERROR) return result;
        EnumHandle owner(handle);
        // Batches of 16000 bytes, as many resources as fit.
        constexpr DWORD kBatchBytes = 16000;
        std::vector<NETRESOURCEW> buffer(kBatchBytes / sizeof(NETRESOURCEW) + 1);
        for (;;) {
            DWORD count = 0xFFFFFFFF;
            DWORD size = kBatchBytes;
            if (::WNetEnumResourceW(handle, &count, buffer.data(), &size) != NO_ERROR) break;
            for (DWORD i = 0; i < count; ++i) out->push_back(FromNativeResource(buffer[i]));
        }
        return NO_ERROR;
    }

    uint32_t Connect(const NetResource& resource, const std::u16string& user,
                     const std::u16string& password) override {
        NativeResource native(resource);
        const std::wstring user_text = ToNative(user);
        const std::wstring password_text = ToNative(password);
        return ::WNetAddConnection2W(native.get(), password_text.c_str(),
                                     user_text.empty() ? nullptr : user_text.c_str(), 0);
    }

    uint32_t CancelConnection(const std::u16string& name, bool force) override {
        return ::WNetCancelConnection2W(ToNative(name).c_str(), 0, force ? TRUE : FALSE);
    }

    uint32_t LastProviderError(std::u16string* description) override {
        DWORD code = 0;
        wchar_t text[1024] = {};
        wchar_t provider[256] = {};
        if (::WNetGetLastErrorW(&code, text, 1024, provider, 256) != NO_ERROR) return 0;
        if (description != nullptr) *description = FromNative(text);
        return code;
    }

    uint32_t ListFolder(const std::u16string& path,
                        const std::function<bool(const NetFolderEntry&)>& visit) override {
        // Only "\\STATION\share[\folder...]": a path with an empty, "." or
        // ".." part could reach outside its share.
        UncPath parts;
        if (!ParseUncPath(path, &parts)) return Answer(ERROR_INVALID_NAME);
        if (parts.share.empty()) return Answer(ERROR_BAD_NETPATH);
        const bool share_root = parts.folders.empty();
        // The names go from the listing to the caller as they are, wide: a
        // name that is not valid UTF-16 still opens its folder.
        NetFolderEntry entry;
        const DWORD code = win32::ListFolderEntries(ToNative(path), [&](const WIN32_FIND_DATAW& data) {
            entry.name = FromNative(data.cFileName);
            // A share root lists no "." and ".." (wine's mapped shares do).
            if (share_root && (entry.name == u"." || entry.name == u"..")) return true;
            win32::SetEntryDetails(data, entry);
            return visit(entry);
        });
        return Answer(code);
    }

    // The server's file id of the folder: a listing of FindFirstFileW gives
    // none, so the folder is opened for its attributes only.
    NetFileId IdentifyFolder(const std::u16string& path) override {
        UncPath parts;
        if (!ParseUncPath(path, &parts) || parts.share.empty()) return NetFileId{};
        win32::UniqueHandle folder(::CreateFileW(ToNative(path).c_str(), FILE_READ_ATTRIBUTES,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        BY_HANDLE_FILE_INFORMATION info;
        if (!folder.Valid() || !::GetFileInformationByHandle(folder.Get(), &info)) return NetFileId{};
        NetFileId id;
        id.volume_id = info.dwVolumeSerialNumber;
        id.file_id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        return id;
    }

    // The account is tried for outbound connections only: a logon of type
    // NEW_CREDENTIALS (made whatever the password; the servers judge it) is
    // impersonated on this thread while each share root is opened, so the
    // service's own connections and those made with WNetAddConnection2 (a
    // second set of credentials to one server there fails with 1219) stay
    // as they are.
    uint32_t CheckAccount(const std::u16string& station, const std::u16string& user, const std::u16string& password,
                          const std::vector<std::u16string>& shares, std::vector<uint32_t>* codes) override {
        codes->assign(shares.size(), ERROR_ACCESS_DENIED);
        UncPath server;
        if (!ParseUncPath(u"\\\\" + station, &server) || !server.share.empty()) return Answer(ERROR_BAD_NETPATH);
        std::wstring name = ToNative(user);
        // "name" alone is an account of the server itself.
        std::wstring domain = ToNative(station);
        const size_t backslash = name.find(L'\\');
        if (backslash != std::wstring::npos) {
            domain = name.substr(0, backslash);
            name.erase(0, backslash + 1);
        }
        DWORD logon_code = 0;
        const win32::UniqueHandle logon = win32::LogonForNetwork(name, domain, ToNative(password), &logon_code);
        if (!logon.Valid()) return Answer(logon_code);
        bool accepted = false;
        bool refused = false;
        DWORD other = ERROR_BAD_NETPATH;
        {
            // The shares are opened as the account, the answer given as the
            // service again.
            const win32::Impersonation as_account(logon.Get());
            if (!as_account.Active()) return Answer(::GetLastError());
            for (size_t i = 0; i < shares.size(); ++i) {
                UncPath parts;
                if (!ParseUncPath(u"\\\\" + station + u"\\" + shares[i], &parts) || parts.share.empty() ||
                    !parts.folders.empty()) {
                    (*codes)[i] = ERROR_BAD_NET_NAME;
                    continue;
                }
                WIN32_FIND_DATAW data;
                const std::wstring pattern = L"\\\\" + ToNative(station) + L"\\" + ToNative(shares[i]) + L"\\*";
                HANDLE found = ::FindFirstFileW(pattern.c_str(), &data);
                DWORD code = found != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : ::GetLastError();
                if (found != INVALID_HANDLE_VALUE) ::FindClose(found);
                // An empty share root lists nothing: it was opened.
                if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) code = ERROR_SUCCESS;
                switch (code) {
                    case ERROR_SUCCESS:
                    case ERROR_ACCESS_DENIED:
                    case ERROR_BAD_NET_NAME: accepted = true; break;
                    case ERROR_LOGON_FAILURE:
                    case ERROR_ACCOUNT_RESTRICTION:
                    case ERROR_ACCOUNT_DISABLED:
                    case ERROR_ACCOUNT_EXPIRED:
                    case ERROR_PASSWORD_EXPIRED:
                    case ERROR_INVALID_PASSWORD: refused = true; break;
                    default: other = code; break;
                }
                (*codes)[i] = code == ERROR_SUCCESS || code == ERROR_BAD_NET_NAME ? code : ERROR_ACCESS_DENIED;
            }
        }
        if (accepted) return Answer(ERROR_SUCCESS);
        return Answer(refused ? ERROR_LOGON_FAILURE : other);
    }

private:
    // The code (0 or a failure), also left as the thread's last error.
    static uint32_t Answer(DWORD code) {
        ::SetLastError(code);
        return code;
    }
};

}  // namespace

std::unique_ptr<NetworkProvider> CreateLanProvider(const LanOptions& options) {
    // The Windows network has no port of its own to choose.
    if (options.smb_port != 0) return nullptr;
    return std::make_unique<WNetProvider>();
}

}  // namespace platform
