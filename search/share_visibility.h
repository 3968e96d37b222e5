// Whether a share is public (its items found by everyone who may search) or
// private (found only by those allowed to see it), from a station's section
// of Tovak.ini:
//   "private_shares", "public_shares"  the administrator's choices (shares
//                                      separated by ","); a share in both
//                                      is private
//   "share_visibility"                 the rule for the station's other
//                                      shares; empty: GENERAL's
//   "account_shares"                   the shares the last scan could read
//                                      only with the station's account
// and GENERAL "share_visibility" (default "account"). The rules:
//   "account"  private when the scan could read the share only with the
//              station's account (anonymous access refused), else public
//   "private"  private, also shares no scan has found yet
//   "public"   public
// A value that is none of these is read as "account".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovak {

class HiddenShares;
class Profile;

enum class VisibilityRule { kAccount, kPrivate, kPublic };

// "account", "private" or "public".
const char* VisibilityRuleName(VisibilityRule rule);
// What the pages call it: "private when only the station's account can read
// them", "private" or "public".
const char* VisibilityRuleText(VisibilityRule rule);
// The rule a stored value names; `fallback` for an empty value, kAccount for
// one that names none.
VisibilityRule ParseVisibilityRule(std::string_view value, VisibilityRule fallback);

struct ShareVisibility {
    bool is_private = false;
    bool chosen = false;  // the administrator's choice; otherwise the station's rule decided
};

// "private", "public", "private by default" or "public by default".
std::string VisibilityText(const ShareVisibility& visibility);

struct StationVisibility {
    std::string station;                  // the section name
    VisibilityRule rule = VisibilityRule::kAccount;  // for shares without a choice
    bool rule_of_lan = true;              // the station names no rule of its own
    std::vector<std::string> chosen_private;
    std::vector<std::string> chosen_public;
    std::vector<std::string> account_only;
    std::vector<std::string> found;       // rule "private": the shares of the last scan's records

    ShareVisibility Of(std::string_view share) const;
    // Adds the station's private shares to `hidden`.
    void HideIn(HiddenShares& hidden) const;
};

StationVisibility ReadStationVisibility(Profile& profile, const std::string& section);
// Every station section's.
std::vector<StationVisibility> ReadShareVisibility(Profile& profile);

}  // namespace tovak
