// Files of SMB shares read with a person's own account (platform/share_reader.h).
//
// Each open file has a libsmbclient context of its own, whose authentication
// callback hands out only the account the file was opened with: never the
// accounts the SMB provider keeps for the stations, never a cached ticket or
// the service's own identity, and no anonymous session when the account is
// refused.
#include <libsmbclient.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/error.h"
#include "platform/posix/smb_library.h"
#include "platform/share_reader.h"
#include "platform/text.h"

namespace platform {
namespace {

uint32_t Fail(uint32_t code) {
    SetLastError(code);
    return code;
}

// Opening a file: ENOENT is the file (or a folder on its way), EACCES the
// share or the file refused to this account.
uint32_t OpenCode(int err) {
    switch (err) {
        case ENOENT: return kErrorFileNotFound;
        case ENOTDIR: return kErrorPathNotFound;
        case EISDIR: return kErrorAccessDenied;
        default: return smb::CodeFromErrno(err, smb::Target::kServer);
    }
}

struct Credentials {
    std::string domain;
    std::string user;
    std::string password;
};

// libsmbclient asks for the account inside a call on the context's thread.
void Authenticate(SMBCCTX* context, const char* /*server*/, const char* /*share*/, char* workgroup,
                  int workgroup_size, char* user, int user_size, char* password, int password_size) {
    const auto* account = static_cast<const Credentials*>(smbc_getOptionUserData(context));
    if (!account->domain.empty()) {
        std::snprintf(workgroup, static_cast<size_t>(workgroup_size), "%s", account->domain.c_str());
    }
    std::snprintf(user, static_cast<size_t>(user_size), "%s", account->user.c_str());
    std::snprintf(password, static_cast<size_t>(password_size), "%s", account->password.c_str());
}

// Wipes the password before the memory is given back.
void Wipe(std::string& text) {
    volatile char* bytes = text.data();
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

class SmbShareFile : public ShareFile {
public:
    SmbShareFile(SMBCCTX* context, std::unique_ptr<Credentials> account, SMBCFILE* file, uint64_t size)
        : context_(context), account_(std::move(account)), file_(file), size_(size) {}

    ~SmbShareFile() override {
        {
            const auto serial = smb::SerialCalls();
            smb::BeginCall();
            smbc_getFunctionClose(context_)(context_, file_);
            smb::EndCall();
            smb::Exclusive([&] { smbc_free_context(context_, 1); });
        }
        Wipe(account_->password);
    }

    uint64_t Size() const override { return size_; }

    uint32_t ReadAt(uint64_t offset, void* buffer, size_t size, size_t* read) override {
        *read = 0;
        if (size == 0 || offset >= size_) return kErrorSuccess;
        const auto serial = smb::SerialCalls();
        smb::BeginCall();
        errno = 0;
        uint32_t code = kErrorSuccess;
        if (smbc_getFunctionLseek(context_)(context_, file_, static_cast<off_t>(offset), SEEK_SET) < 0) {
            code = smb::CodeFromErrno(errno, smb::Target::kFolder);
        } else {
            const ssize_t count = smbc_getFunctionRead(context_)(context_, file_, buffer, size);
            if (count < 0) {
                code = errno == ETIMEDOUT ? kErrorWaitTimeout : smb::CodeFromErrno(errno, smb::Target::kFolder);
            } else {
                *read = static_cast<size_t>(count);
            }
        }
        smb::EndCall();
        return code == kErrorSuccess ? code : Fail(code);
    }

private:
    SMBCCTX* context_;
    std::unique_ptr<Credentials> account_;  // the context's user data
    SMBCFILE* file_;
    uint64_t size_;
};

class SmbShareReader : public ShareReader {
public:
    explicit SmbShareReader(LanOptions options) : options_(std::move(options)) { smb::EnableThreads(); }

    uint32_t OpenFile(const std::u16string& path, const ShareAccount& account,
                      std::unique_ptr<ShareFile>* file) override {
        file->reset();
        UncPath target;
        if (const uint32_t code = CheckShareFilePath(path, account, &target)) return code;
        auto credentials = std::make_unique<Credentials>();
        credentials->domain = WideToUtf8(account.domain);
        credentials->user = WideToUtf8(account.user);
        credentials->password = WideToUtf8(account.password);

        SMBCCTX* context = nullptr;
        {
            const auto serial = smb::SerialCalls();
            smb::Exclusive([&] { context = NewContext(credentials.get()); });
        }
        if (context == nullptr) {
            Wipe(credentials->password);
            return Fail(kErrorNoNetwork);
        }
        std::string url = smb::UrlOf(target);
        url.pop_back();  // the file's name takes no trailing slash

        uint32_t code = kErrorSuccess;
        SMBCFILE* opened = nullptr;
        uint64_t size = 0;
        {
            const auto serial = smb::SerialCalls();
            smb::BeginCall();
            errno = 0;
            opened = smbc_getFunctionOpen(context)(context, url.c_str(), O_RDONLY, 0);
            if (opened == nullptr) {
                code = OpenCode(errno);
            } else {
                struct stat info = {};
                if (smbc_getFunctionFstat(context)(context, opened, &info) != 0) {
                    code = OpenCode(errno);
                } else if (S_ISDIR(info.st_mode)) {
                    code = kErrorAccessDenied;
                } else {
                    size = static_cast<uint64_t>(info.st_size);
                }
                if (code != kErrorSuccess) {
                    smbc_getFunctionClose(context)(context, opened);
                    opened = nullptr;
                }
            }
            smb::EndCall();
            if (opened == nullptr) smb::Exclusive([&] { smbc_free_context(context, 1); });
        }
        if (opened == nullptr) {
            Wipe(credentials->password);
            return Fail(code);
        }
        *file = std::make_unique<SmbShareFile>(context, std::move(credentials), opened, size);
        return kErrorSuccess;
    }

private:
    // Called inside the gate's Exclusive.
    SMBCCTX* NewContext(Credentials* account) {
        SMBCCTX* context = smbc_new_context();
        if (context == nullptr) return nullptr;
        smbc_setDebug(context, 0);
        smbc_setOptionUserData(context, account);
        smbc_setFunctionAuthDataWithContext(context, &Authenticate);
        // The person's account or nothing: no anonymous session when it is
        // refused, no tickets of whoever runs the service.
        smbc_setOptionNoAutoAnonymousLogin(context, 1);
        smbc_setOptionUseKerberos(context, 0);
        smbc_setOptionFallbackAfterKerberos(context, 1);
        smbc_setOptionUseCCache(context, 0);
        smbc_setTimeout(context, static_cast<int>(options_.timeout_ms));
        if (options_.smb_port != 0) smbc_setPort(context, options_.smb_port);
        smbc_setOptionProtocols(context, "NT1", "SMB3");
        if (smbc_init_context(context) == nullptr) {
            smbc_free_context(context, 1);
            return nullptr;
        }
        return context;
    }

    const LanOptions options_;
};

}  // namespace

std::unique_ptr<ShareReader> CreateLanShareReader(const LanOptions& options) {
    return std::make_unique<SmbShareReader>(options);
}

}  // namespace platform
