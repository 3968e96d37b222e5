/*
 * Decides share by share what is private, from a station's settings. ReadStationVisibility gathers
 * the rule and the share lists; Of answers for one share, and HideIn turns the same decisions into
 * entries of a HiddenShares filter. The two apply the same precedence separately, so a change to
 * one needs the same change in the other. Share names are compared without regard to case
 * throughout.
 */
#include "search/share_visibility.h"

#include "base/profile.h"
#include "base/settings_schema.h"
#include "base/text_helpers.h"
#include "platform/text.h"
#include "scanning/station_settings.h"
#include "search/hidden_shares.h"

namespace tovak {

namespace {

bool Holds(const std::vector<std::string>& shares, std::string_view share) {
    const std::string upper = platform::ToUpperUtf8(std::string(share));
    for (const std::string& entry : shares) {
        if (platform::ToUpperUtf8(entry) == upper) return true;
    }
    return false;
}

}  // namespace

const char* VisibilityRuleName(VisibilityRule rule) {
    switch (rule) {
        case VisibilityRule::kPrivate: return "private";
        case VisibilityRule::kPublic: return "public";
        // Leaves the switch for the shared return, which also gives a value outside the enum a
        // name.
        case VisibilityRule::kAccount: break;
    }
    return "account";
}

const char* VisibilityRuleText(VisibilityRule rule) {
    return rule == VisibilityRule::kAccount ? "private when only the station's account can read them"
                                            : VisibilityRuleName(rule);
}

VisibilityRule ParseVisibilityRule(std::string_view value, VisibilityRule fallback) {
    value = TrimBlanks(value);
    // Blank and unknown values part ways here: with kPublic as fallback, "  " gives kPublic, but
    // the misspelt "privat" gives kAccount. Case and outer blanks do not matter, so " Private " is
    // kPrivate.
    if (value.empty()) return fallback;
    const std::string word = platform::ToLowerUtf8(std::string(value));
    if (word == "private") return VisibilityRule::kPrivate;
    if (word == "public") return VisibilityRule::kPublic;
    return VisibilityRule::kAccount;
}

std::string VisibilityText(const ShareVisibility& visibility) {
    return std::string(visibility.is_private ? "private" : "public") + (visibility.chosen ? "" : " by default");
}

ShareVisibility StationVisibility::Of(std::string_view share) const {
    // The private list is asked first, which settles a share named in both lists. The second value
    // of each pair says whether a choice or the rule decided.
    if (Holds(chosen_private, share)) return {true, true};
    if (Holds(chosen_public, share)) return {false, true};
    switch (rule) {
        case VisibilityRule::kPrivate: return {true, false};
        case VisibilityRule::kPublic: return {false, false};
        case VisibilityRule::kAccount: break;
    }
    // Under this rule a share missing from account_only is public, including one that no scan has
    // recorded.
    return {Holds(account_only, share), false};
}

void StationVisibility::HideIn(HiddenShares& hidden) const {
    // This rule cannot be written as a list of shares to hide, since it also covers unknown ones.
    // The station is therefore added as a whole, with the shares to show as exceptions.
    if (rule == VisibilityRule::kPrivate) {
        std::vector<std::string> shown;
        for (const std::string& share : chosen_public) {
            // A share in both lists must not become an exception, or it would be shown although Of
            // calls it private.
            if (!Holds(chosen_private, share)) shown.push_back(share);
        }
        // The lists are joined without removing duplicates, so one share can appear here several
        // times.
        std::vector<std::string> known = found;
        known.insert(known.end(), account_only.begin(), account_only.end());
        known.insert(known.end(), chosen_private.begin(), chosen_private.end());
        hidden.AddStation(station, shown, known);
        return;
    }
    // Chosen private shares are hidden under the two remaining rules; under kPublic they are the
    // only ones.
    for (const std::string& share : chosen_private) hidden.Add(station, share);
    if (rule != VisibilityRule::kAccount) return;
    for (const std::string& share : account_only) {
        // A public choice overrides the scan: with account_only "A, B" and chosen_public "a", only
        // B is added here.
        if (!Holds(chosen_public, share)) hidden.Add(station, share);
    }
}

StationVisibility ReadStationVisibility(Profile& profile, const std::string& section) {
    StationVisibility visibility;
    visibility.station = section;
    const VisibilityRule lan = ParseVisibilityRule(profile.Read(settings::kShareVisibility), VisibilityRule::kAccount);
    const std::string own = profile.Read(settings::kStationShareVisibility, section);
    // The same blank test as in ParseVisibilityRule, so the flag is true exactly when the rule
    // below comes from `lan`.
    visibility.rule_of_lan = TrimBlanks(own).empty();
    visibility.rule = ParseVisibilityRule(own, lan);
    visibility.chosen_private = SplitShareList(profile.Read(settings::kStationPrivateShares, section));
    visibility.chosen_public = SplitShareList(profile.Read(settings::kStationPublicShares, section));
    visibility.account_only = SplitShareList(profile.Read(settings::kStationAccountShares, section));
    // Only the rule "private" needs the shares found so far (each search
    // reads this).
    if (visibility.rule == VisibilityRule::kPrivate) {
        for (const ShareEntry& record : ParseScanRecords(profile.Read(settings::kStationScanData, section))) {
            visibility.found.push_back(record.share);
        }
    }
    return visibility;
}

std::vector<StationVisibility> ReadShareVisibility(Profile& profile) {
    std::vector<StationVisibility> all;
    // The general rule is read again for each station, so every element is complete by itself.
    for (const std::string& station : StationNames(profile)) all.push_back(ReadStationVisibility(profile, station));
    return all;
}

}  // namespace tovak
