// Helpers of the walk and scan tests: a program folder with its profiles and
// logs, a folder network below it, a provider wrapper that lets a test fail
// or intercept single listings, and the database read back as text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/logs.h"
#include "database/file_database.h"
#include "database/order_walk.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"
#include "scanning/folder_network.h"
#include "service/service_context.h"
#include "tests/support/temp_folder.h"

namespace tovak::testing {

// The folder network with a hook on every folder listing: a test can fail a
// listing with a code of its choice or act (set the stop event, throw) just
// before a given folder is listed.
class ScriptedNetwork : public platform::NetworkProvider {
public:
    explicit ScriptedNetwork(std::string root) : inner_(std::move(root)) {}

    uint32_t ListResources(const platform::NetResource* parent, uint32_t type,
                           std::vector<platform::NetResource>* out) override {
        return inner_.ListResources(parent, type, out);
    }
    uint32_t Connect(const platform::NetResource& resource, const std::u16string& user,
                     const std::u16string& password) override {
        ++connects;
        return inner_.Connect(resource, user, password);
    }
    uint32_t CancelConnection(const std::u16string& name, bool force) override {
        ++cancels;
        return inner_.CancelConnection(name, force);
    }
    uint32_t LastProviderError(std::u16string* description) override { return inner_.LastProviderError(description); }
    uint32_t ListFolder(const std::u16string& path,
                        const std::function<bool(const platform::NetFolderEntry&)>& visit) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            listed.push_back(platform::WideToUtf8(path));
        }
        if (before_listing) before_listing(platform::WideToUtf8(path));
        const auto failure = failures.find(platform::WideToUtf8(path));
        if (failure != failures.end()) {
            platform::SetLastError(failure->second);
            return failure->second;
        }
        if (!rewrite_entry) return inner_.ListFolder(path, visit);
        const std::string folder = platform::WideToUtf8(path);
        return inner_.ListFolder(path, [&](const platform::NetFolderEntry& entry) {
            platform::NetFolderEntry changed = entry;
            rewrite_entry(folder, changed);
            return visit(changed);
        });
    }
    platform::NetFileId IdentifyFolder(const std::u16string& path) override { return inner_.IdentifyFolder(path); }

    FolderNetwork& inner() { return inner_; }

    std::map<std::string, uint32_t> failures;                   // UTF-8 path -> code
    std::function<void(const std::string& path)> before_listing;  // UTF-8 path
    // Changes an entry of the listing of a folder (UTF-8 path) before the
    // walk sees it.
    std::function<void(const std::string& folder, platform::NetFolderEntry& entry)> rewrite_entry;
    std::vector<std::string> listed;
    int connects = 0;
    int cancels = 0;

private:
    FolderNetwork inner_;
    std::mutex mutex_;
};

inline void WriteTextFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// One item of the database as text: station, path and size.
struct StoredItem {
    std::string station;
    std::string path;
    int64_t size = 0;
    FileTime scan_time = 0;
    FileTime write_time = 0;

    bool operator==(const StoredItem& other) const = default;
};

// Every item of the live database in `folder`, stations by name and each
// station's records in the order they were added.
inline std::vector<StoredItem> ReadDatabase(const std::string& folder) {
    std::vector<StoredItem> items;
    FileDatabase::BeginRead();
    {
        FileDatabase db(folder);
        if (db.OpenForSearch()) {
            ResultCursor cursor;
            FileItem item;
            for (bool more = db.GetFirstItem(true, 0, item, cursor, ""); more; more = db.GetNextItem(item, cursor, "")) {
                items.push_back({std::string(TextOf(item.station)), std::string(TextOf(item.path)), item.size,
                                 item.scanTime, item.lastWriteTime});
            }
        }
    }
    FileDatabase::EndRead();
    return items;
}

// The bytes of every file of the database folder `folder`, by name.
inline std::map<std::string, std::string> DatabaseFileBytes(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string bytes;
        EXPECT_TRUE(platform::ReadWholeFile(entry.path().string(), &bytes));
        files[entry.path().filename().string()] = bytes;
    }
    return files;
}

inline std::vector<std::string> Paths(const std::vector<StoredItem>& items) {
    std::vector<std::string> paths;
    for (const StoredItem& item : items) paths.push_back(item.station + ":" + item.path);
    return paths;
}

// A program folder (Tovak.ini, SearchRes.ini, the six logs, "DB Files") with
// a folder network in "lan" below it, and a service context set up on them.
class ScanFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(OpenLogs(program_.path()));
        context_.program_folder = program_.path();
        ASSERT_TRUE(context_.main_profile.OpenIn(program_.path()));
        ASSERT_TRUE(context_.stats_profile.OpenIn(program_.path(), "SearchRes"));
        // The designed order of work, one station after another; the tests
        // of stations side by side set their own number.
        context_.main_profile.WriteInt(settings::kScanWorkers, 1);
        lan_ = std::filesystem::path(program_.path()) / "lan";
        std::filesystem::create_directories(lan_);
        auto network = std::make_unique<ScriptedNetwork>(lan_.string());
        network_ = network.get();
        context_.network = std::move(network);
        db_folder_ = (std::filesystem::path(program_.path()) / "DB Files").string() + platform::PathSeparator();
        std::filesystem::create_directories(db_folder_);
    }

    void TearDown() override {
        CloseLogs();
        Switches() = LogSwitches{};
        CurrentScanReport() = ScanReport{};
        SetNotifyObserver({});
    }

    // A file of `content` at lan/<relative>, folders created.
    void File(const std::string& relative, const std::string& content = "x") {
        WriteTextFile(lan_ / std::filesystem::path(std::u8string(relative.begin(), relative.end())), content);
    }
    void Folder(const std::string& relative) {
        std::filesystem::create_directories(lan_ / std::filesystem::path(std::u8string(relative.begin(), relative.end())));
    }

    // Empties the logs (closed, removed and opened again, which works on
    // every platform while nothing else holds them).
    void ClearLogs() {
        CloseLogs();
        for (LogFile log : {LogFile::kError, LogFile::kNewErrors, LogFile::kScan}) platform::RemoveFile(LogPath(log));
        ASSERT_TRUE(OpenLogs(program_.path()));
    }

    static std::string ReadLog(LogFile which) {
        std::string text;
        platform::ReadWholeFile(LogPath(which), &text);
        return text;
    }
    // The messages of a log, without their stamps and line ends.
    static std::vector<std::string> LogMessages(LogFile which) {
        std::vector<std::string> messages;
        const std::string text = ReadLog(which);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 2;
            const size_t stamp = line.find(" : ");
            if (stamp != std::string::npos && stamp == 29) line = line.substr(stamp + 3);
            if (!line.empty() && line.back() == ' ') line.pop_back();
            messages.push_back(line);
        }
        return messages;
    }

    TempFolder program_;
    ServiceContext context_;
    std::filesystem::path lan_;
    ScriptedNetwork* network_ = nullptr;
    std::string db_folder_;
};

}  // namespace tovak::testing
