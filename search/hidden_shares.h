// The shares a person may not see: private shares (search/share_visibility.h)
// for anyone but those allowed to see them. A search given a non-empty set
// leaves out every item of those shares, from its rows and from its count;
// a search across sites also leaves out the private items the other sites
// sent, unless the set says the person may see them (docs/private-shares.md).
#pragma once

#include <map>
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
    // Hides one share. Station and share are compared without regard to
    // case; white space at their ends is ignored.
    void Add(std::string_view station, std::string_view share);
    // Hides every share of `station`, also those no scan has found yet,
    // except `shown`; `known` names the shares found so far (what Keys
    // lists of the station).
    void AddStation(std::string_view station, const std::vector<std::string>& shown = {},
                    const std::vector<std::string>& known = {});
    // Shows one share again (a private share the person may open).
    void Reveal(std::string_view station, std::string_view share);

    // Whether nothing of this site is hidden.
    bool Empty() const;
    // Whether the item of `station` in `folder` lies in a hidden share.
    bool Hides(std::string_view station, std::string_view folder) const;
    // The hidden shares as "STATION\SHARE", upper case: those hidden by
    // name, and the known ones of a station hidden whole.
    std::set<std::string> Keys() const;
    // A text that two sets share exactly when Hides gives the same answers
    // for both: the key of what is kept per set of hidden shares.
    std::string Signature() const;
    // The same with the shares of `shown` revealed (keys as Keys() spells
    // them).
    HiddenShares Except(const std::set<std::string>& shown) const;

    // Across sites: whether the private items that other sites sent are
    // hidden too (everyone but the administrator).
    bool HidesOtherSites() const { return other_sites_; }
    void SetHidesOtherSites(bool hides) { other_sites_ = hides; }

    // What is hidden, station by station, as first spelled: with `all`,
    // every share but `shares`; otherwise exactly `shares`.
    struct Station {
        std::string name;
        bool all = false;
        std::vector<std::string> shares;
    };
    std::vector<Station> Stations() const;

private:
    struct Entry {
        std::string name;
        bool all = false;
        std::map<std::string, std::string> shares;  // upper case -> as first spelled
        std::set<std::string> known;                // all: the shares found so far, upper case
    };
    Entry& EntryOf(std::string_view station);

    std::map<std::string, Entry> stations_;  // by upper-case station name
    bool other_sites_ = false;
};

// The private shares of every station section of `profile`
// (search/share_visibility.h), as shares hidden from someone who may open
// none of them.
HiddenShares PrivateShares(Profile& profile);

}  // namespace tovak
