// Helpers of the database tests: whole files as bytes, little-endian numbers,
// waiting on a condition with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "database/file_database.h"

namespace tovak::testing {

// Rebuilds opened in this scope fill their indexes with `build`.
class WithIndexBuild {
public:
    explicit WithIndexBuild(IndexBuild build) : before_(FileDatabase::CurrentIndexBuild()) {
        FileDatabase::SetIndexBuild(build);
    }
    ~WithIndexBuild() { FileDatabase::SetIndexBuild(before_); }
    WithIndexBuild(const WithIndexBuild&) = delete;
    WithIndexBuild& operator=(const WithIndexBuild&) = delete;

private:
    IndexBuild before_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every regular file of a folder by name, with its content.
inline std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadBytes(entry.path().string());
    }
    return files;
}

inline int64_t I64At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes.at(offset + static_cast<size_t>(i));
    return static_cast<int64_t>(v);
}

inline uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes.at(offset + static_cast<size_t>(i));
    return v;
}

inline void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.at(offset + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

inline void PutI64(std::vector<uint8_t>& bytes, size_t offset, int64_t value) {
    auto v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) bytes.at(offset + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

// Polls `condition` until it holds or `timeout_ms` passed.
inline bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace tovak::testing
