/*
 * Holds, station by station, which shares a person may not see, answers whether an item's folder
 * lies in one, and builds such a set from the settings profile. An entry's share list has two
 * meanings: the hidden shares of an ordinary station, or the shares still shown of a station
 * hidden whole. Adding and revealing therefore insert in one form and erase in the other. The set
 * built from the profile is kept process-wide and handed out as copies until the settings file's
 * stamp changes.
 */
#include "search/hidden_shares.h"

#include <mutex>

#include "base/profile.h"
#include "base/text_helpers.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/text.h"
#include "search/share_visibility.h"

namespace tovak {

// The answer is a view into the caller's text. Leading backslashes are skipped, and a folder of
// nothing but backslashes gives an empty name.
std::string_view ShareOfFolder(std::string_view folder) {
    const size_t start = folder.find_first_not_of('\\');
    if (start == std::string_view::npos) return {};
    folder.remove_prefix(start);
    return folder.substr(0, folder.find('\\'));
}

namespace {

std::string Upper(std::string_view text) { return platform::ToUpperUtf8(std::string(text)); }

}  // namespace

// Creates the entry when the station is new, so only the adding methods use it. The first spelling
// is kept for display, while the upper-case key does the matching.
HiddenShares::Entry& HiddenShares::EntryOf(std::string_view station) {
    station = TrimBlanks(station);
    Entry& entry = stations_[Upper(station)];
    if (entry.name.empty()) entry.name = std::string(station);
    return entry;
}

void HiddenShares::Add(std::string_view station, std::string_view share) {
    share = TrimBlanks(share);
    if (share.empty()) return;
    Entry& entry = EntryOf(station);
    // On a station hidden whole the list names what is shown, so hiding a share means taking it
    // off that list.
    if (entry.all) {
        entry.shares.erase(Upper(share));
    } else {
        entry.shares.emplace(Upper(share), std::string(share));
    }
}

void HiddenShares::AddStation(std::string_view station, const std::vector<std::string>& shown,
                              const std::vector<std::string>& known) {
    // Whatever was said of the station before is dropped, because its list now means the opposite.
    // Order matters: Add of "docs" and then AddStation with "docs" shown leaves it visible, while
    // the reverse order hides it.
    Entry& entry = EntryOf(station);
    entry.all = true;
    entry.shares.clear();
    entry.known.clear();
    for (const std::string& share : known) {
        const std::string_view name = TrimBlanks(share);
        if (!name.empty()) entry.known.insert(Upper(name));
    }
    for (const std::string& share : shown) {
        const std::string_view name = TrimBlanks(share);
        if (!name.empty()) entry.shares.emplace(Upper(name), std::string(name));
    }
}

void HiddenShares::Reveal(std::string_view station, std::string_view share) {
    share = TrimBlanks(share);
    if (share.empty()) return;
    // A plain look-up, so that revealing a share of a station not in the set leaves no empty entry
    // behind.
    const auto found = stations_.find(Upper(TrimBlanks(station)));
    if (found == stations_.end()) return;
    Entry& entry = found->second;
    if (entry.all) {
        entry.shares.emplace(Upper(share), std::string(share));
    } else {
        entry.shares.erase(Upper(share));
    }
}

// An entry can outlive its last hidden share after Reveal, so having stations is not enough to
// count as hiding something.
bool HiddenShares::Empty() const {
    for (const auto& [key, entry] : stations_) {
        if (entry.all || !entry.shares.empty()) return false;
    }
    return true;
}

bool HiddenShares::Hides(std::string_view station, std::string_view folder) const {
    if (stations_.empty()) return false;
    const auto found = stations_.find(Upper(station));
    if (found == stations_.end()) return false;
    const Entry& entry = found->second;
    // A folder with no share part gives an empty name, which is never on a list: such an item is
    // hidden at a station hidden whole and shown at an ordinary one.
    const bool listed = entry.shares.count(Upper(ShareOfFolder(folder))) != 0;
    return entry.all ? !listed : listed;
}

std::string HiddenShares::Signature() const {
    // No name holds a NUL: it parts the station, its form and its shares.
    std::string signature;
    for (const auto& [station, entry] : stations_) {
        if (!entry.all && entry.shares.empty()) continue;
        signature += station;
        signature += entry.all ? "\0*" : "\0=";
        for (const auto& [share, spelled] : entry.shares) {
            signature += share;
            signature += '\0';
        }
        signature += '\0';
    }
    return signature;
}

// For a station hidden whole only shares already found can be named. With DOCS and MEDIA known and
// DOCS shown, the one key is MEDIA's, though Hides also covers shares not found yet.
std::set<std::string> HiddenShares::Keys() const {
    std::set<std::string> keys;
    for (const auto& [station, entry] : stations_) {
        if (entry.all) {
            for (const std::string& share : entry.known) {
                if (entry.shares.count(share) == 0) keys.insert(station + "\\" + share);
            }
        } else {
            for (const auto& [share, spelled] : entry.shares) keys.insert(station + "\\" + share);
        }
    }
    return keys;
}

// Works on a copy, leaving this set as it was. Each key is cut at its first backslash, and one
// without a backslash is ignored. On a station hidden whole, a share newly revealed this way is
// listed in the key's upper-case spelling.
HiddenShares HiddenShares::Except(const std::set<std::string>& shown) const {
    HiddenShares rest = *this;
    for (const std::string& key : shown) {
        const size_t backslash = key.find('\\');
        if (backslash != std::string::npos) rest.Reveal(key.substr(0, backslash), key.substr(backslash + 1));
    }
    return rest;
}

std::vector<HiddenShares::Station> HiddenShares::Stations() const {
    std::vector<Station> out;
    for (const auto& [key, entry] : stations_) {
        if (!entry.all && entry.shares.empty()) continue;
        Station station{entry.name, entry.all, {}};
        for (const auto& [upper, share] : entry.shares) station.shares.push_back(share);
        out.push_back(std::move(station));
    }
    return out;
}

namespace {

// What the settings file was when its private shares were last worked out:
// it is only ever replaced whole, so a write gives it a new time (and on
// Linux a new inode).
struct SettingsStamp {
    // Part of the comparison because one memo serves the whole process: two profiles must not be
    // given each other's answer.
    std::string path;
    int64_t written = 0;  // FILETIME
    uint64_t size = 0;
    uint64_t volume = 0;
    uint64_t file_id = 0;
    bool operator==(const SettingsStamp&) const = default;
};

// A file clock may tick coarsely, so two writes close together can leave
// the same time: only a file last written longer ago than this is trusted
// to show its next write by its time.
constexpr int64_t kSettledFileTime = 2 * 10'000'000LL;  // 2 s in 100 ns

// Needs a folder part to look the file up in: a bare file name, or a file directly under "/", gets
// no stamp, and its answer is then worked out on every call.
bool StampOf(const std::string& path, SettingsStamp* stamp) {
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos || cut == 0) return false;
    platform::FolderEntry entry;
    if (!platform::FindFolderEntry(path.substr(0, cut), path.substr(cut + 1), &entry)) return false;
    stamp->path = path;
    stamp->written = entry.last_write_time;
    stamp->size = entry.size;
    stamp->volume = entry.volume;
    stamp->file_id = entry.file_id;
    return true;
}

// Room for one answer, the latest kept; the mutex guards all the other fields.
struct PrivateSharesMemo {
    std::mutex mutex;
    bool held = false;
    SettingsStamp stamp;
    HiddenShares shares;
};

PrivateSharesMemo& Memo() {
    static PrivateSharesMemo memo;
    return memo;
}

}  // namespace

// Every search asks, and working the answer out reads each station's keys
// from the file: the answer is kept while the file stays as it was.
HiddenShares PrivateShares(Profile& profile) {
    // The stamp is taken before the settings are read. If the file is replaced in between, the
    // answer is kept under the old stamp and the next call, seeing another one, works it out
    // again. The lock is not held while reading, so two searches may both do the work.
    PrivateSharesMemo& memo = Memo();
    SettingsStamp stamp;
    const bool stamped = StampOf(profile.Path(), &stamp);
    if (stamped) {
        std::lock_guard<std::mutex> lock(memo.mutex);
        if (memo.held && memo.stamp == stamp) return memo.shares;
    }
    HiddenShares hidden;
    for (const StationVisibility& station : ReadShareVisibility(profile)) station.HideIn(hidden);
    const int64_t now = platform::FileTimeFromUnixMs(platform::SystemClock().NowMs());
    // A file written 1 s ago is answered for but not kept; one written 3 s ago is kept. A write
    // time ahead of the clock gives a negative age and is not kept either.
    if (stamped && now - stamp.written > kSettledFileTime) {
        std::lock_guard<std::mutex> lock(memo.mutex);
        memo.held = true;
        memo.stamp = stamp;
        memo.shares = hidden;
    }
    return hidden;
}

}  // namespace tovak
