// Where the file database lives.
#pragma once

#include <string>

namespace tovak {

class Profile;

// Resolves the database folder from the profile's GENERAL/pathDB: an existing
// folder named there (as a full path), else the folder "DB Files" in
// `program_folder`, created when missing and then written back to pathDB so
// that later runs use it. The result ends with the path separator. False
// (logged, LastDatabaseError set) when the default folder cannot be created.
bool ResolveDatabaseFolder(Profile& profile, const std::string& program_folder, std::string* folder);
// The same folder when it exists, without creating it or writing pathDB;
// false when there is none yet.
bool ExistingDatabaseFolder(Profile& profile, const std::string& program_folder, std::string* folder);

// `path` as a full path (relative paths are taken from the current folder).
std::string FullFolderPath(const std::string& path);

}  // namespace tovak
