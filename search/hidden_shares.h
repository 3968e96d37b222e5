// The shares a person may not see: private shares (a station's
// "private_shares" in Tovak.ini) for anyone but the signed-in administrator.
// A search given a non-empty set leaves out every item of those shares, from
// its rows and from its count (docs/private-shares.md).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovak {

class Profile;

// The share an item's folder lies in: its first component ("docs" of
// "docs\a\b" and of "\docs\a").
std::string_view ShareOfFolder(std::string_view folder);

class HiddenShares {
public:
    // Station and share are compared without regard to case.
    void Add(std::string_view station, std::string_view share);
    bool Empty() const { return keys_.empty(); }
    // Whether the item of `station` in `folder` lies in a hidden share.
    bool Hides(std::string_view station, std::string_view folder) const;
    // The hidden shares as "STATION\SHARE", upper case.
    const std::set<std::string>& Keys() const { return keys_; }
    // The same without the shares of `shown` (keys as Keys() spells them).
    HiddenShares Except(const std::set<std::string>& shown) const;

private:
    std::set<std::string> keys_;  // "STATION\SHARE", upper case
};

// The share names of a "private_shares" value: separated by ",", white
// space at their ends removed, empty ones left out.
std::vector<std::string> SplitShareList(std::string_view list);

// The shares marked private in the station sections of `profile`
// ("private_shares": share names separated by ",").
HiddenShares PrivateShares(Profile& profile);

}  // namespace tovak
