#include "database/database_folder.h"

#include <filesystem>

#include "base/profile.h"
#include "base/text_helpers.h"
#include "database/database_error.h"
#include "platform/error.h"
#include "platform/file.h"

namespace tovak {

namespace {

std::string WithSeparator(std::string folder) {
    char separator = platform::PathSeparator();
    if (folder.empty() || (folder.back() != separator && folder.back() != '/')) folder += separator;
    return folder;
}

}  // namespace

std::string FullFolderPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path p(std::u8string(path.begin(), path.end()));
    std::filesystem::path full = std::filesystem::absolute(p, error);
    if (error) return path;
    std::u8string text = full.lexically_normal().u8string();
    return std::string(text.begin(), text.end());
}

namespace {

std::string DefaultDatabaseFolder(const std::string& program_folder) {
    return WithSeparator(platform::JoinPath(FullFolderPath(program_folder), "DB Files"));
}

// The folder pathDB names, when it exists.
bool ConfiguredDatabaseFolder(Profile& profile, std::string* folder) {
    std::string configured = profile.Read(settings::kDatabasePath);
    if (configured.empty() || !platform::FolderExists(configured)) return false;
    *folder = WithSeparator(FullFolderPath(configured));
    return true;
}

}  // namespace

bool ExistingDatabaseFolder(Profile& profile, const std::string& program_folder, std::string* folder) {
    if (ConfiguredDatabaseFolder(profile, folder)) return true;
    const std::string path = DefaultDatabaseFolder(program_folder);
    if (!platform::FolderExists(path.substr(0, path.size() - 1))) return false;
    *folder = path;
    return true;
}

bool ResolveDatabaseFolder(Profile& profile, const std::string& program_folder, std::string* folder) {
    if (ConfiguredDatabaseFolder(profile, folder)) return true;
    std::string path = DefaultDatabaseFolder(program_folder);
    if (!platform::CreateFolder(path.substr(0, path.size() - 1))) {
        ReportDatabaseError("Error creating DB directotry " + path + ": " + SystemErrorText(platform::LastError()),
                            true);
        return false;
    }
    profile.Write(settings::kDatabasePath, path.c_str());
    *folder = path;
    return true;
}

}  // namespace tovak
