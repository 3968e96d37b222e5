#include "database/records.h"

#include <cstring>

#include "database/little_endian.h"

namespace tovak {

namespace {

void PutText(uint8_t* out, const char (&field)[kNameSize]) {
    std::string_view text = TextOf(field);
    std::memset(out, 0, kNameSize);
    std::memcpy(out, text.data(), text.size());
}

void GetText(const uint8_t* in, char (&field)[kNameSize]) {
    std::memcpy(field, in, kNameSize);
    field[kNameSize - 1] = '\0';
}

}  // namespace

void EncodeStationRecord(const StationRecord& record, uint8_t out[kStationRecordSize]) {
    le::PutI64(out, record.firstFileOffset);
    PutText(out + 8, record.name);
    le::PutU64(out + 268, record.scanTime);
}

void DecodeStationRecord(const uint8_t in[kStationRecordSize], StationRecord* record) {
    record->firstFileOffset = le::GetI64(in);
    GetText(in + 8, record->name);
    record->scanTime = le::GetU64(in + 268);
}

void EncodeFileRecord(const FileRecord& record, uint8_t out[kFileRecordSize]) {
    le::PutI64(out, record.stationOffset);
    PutText(out + 8, record.path);
    le::PutU64(out + 268, record.creationTime);
    le::PutU64(out + 276, record.lastAccessTime);
    le::PutU64(out + 284, record.lastWriteTime);
    le::PutI64(out + 292, record.size);
}

void DecodeFileRecord(const uint8_t in[kFileRecordSize], FileRecord* record) {
    record->stationOffset = le::GetI64(in);
    GetText(in + 8, record->path);
    record->creationTime = le::GetU64(in + 268);
    record->lastAccessTime = le::GetU64(in + 276);
    record->lastWriteTime = le::GetU64(in + 284);
    record->size = le::GetI64(in + 292);
}

void SetText(char (&field)[kNameSize], std::string_view text) {
    size_t n = text.size() < kNameSize - 1 ? text.size() : kNameSize - 1;
    // memmove: the text may be (a part of) the field itself.
    std::memmove(field, text.data(), n);
    std::memset(field + n, 0, kNameSize - n);
}

std::string_view TextOf(const char (&field)[kNameSize]) {
    const void* end = std::memchr(field, '\0', kNameSize - 1);
    size_t n = end ? static_cast<size_t>(static_cast<const char*>(end) - field) : kNameSize - 1;
    return std::string_view(field, n);
}

void SplitPath(const char (&path)[kNameSize], char (&folder)[kNameSize], char (&name)[kNameSize]) {
    std::string_view text = TextOf(path);
    size_t slash = text.rfind('\\');
    if (slash == std::string_view::npos) {
        SetText(name, text);
        SetText(folder, std::string_view());
        return;
    }
    char copy[kNameSize];
    std::memcpy(copy, path, kNameSize);
    std::string_view whole(copy, text.size());
    SetText(folder, whole.substr(0, slash));
    SetText(name, whole.substr(slash + 1));
}

}  // namespace tovak
