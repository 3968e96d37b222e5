/*
 * Drives the enumeration of stations and shares over a folder tree that plays the network, and
 * compares the progress list, the scan log, the ini sections and the connections made. The fixture
 * puts a counting wrapper around FolderNetwork into the service context; the tests add station
 * folders and ini sections, run a walk, a station search or an access check, and read the outcome
 * back. Progress and log text gather in state that outlives one call, so loops over cases clear
 * the first or take only what the second gained. A scripted provider replaces the wrapper where
 * exact error codes matter.
 */
#include "scanning/network_enumeration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/logs.h"
#include "base/profile.h"
#include "base/progress_list.h"
#include "base/text_helpers.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"
#include "scanning/folder_network.h"
#include "scanning/station_settings.h"
#include "service/service_context.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

namespace fs = std::filesystem;
using platform::NetFolderEntry;
using platform::NetResource;
using Lines = std::vector<std::pair<std::string, std::string>>;  // (status, text)

// Thu, 01 Jan 2009 00:00:00 GMT: every log line of these tests carries it.
constexpr int64_t kNow = 1230768000000LL;
constexpr const char* kStamp = "Thu, 01 Jan 2009 00:00:00 GMT";

// The tests use levels 3, 6 and 9 for the provider, the workgroup and the station; a station
// search has no workgroup line, so there the station stands at 6 and its shares at 9.
std::string Nbsp(unsigned level) { return Indentation(level); }
// A complete scan-log line, an opened one and the continuation of an open one.
std::string Line(const std::string& message) { return std::string(kStamp) + " : " + message + " \r\n"; }
std::string Opened(const std::string& message) { return std::string(kStamp) + " : " + message; }
// Opened("A") plus Continued("details: x") gives one log line with one time stamp, "A; details: x"
// and the line end: the station's name is written before its shares are known.
std::string Continued(const std::string& message) { return "; " + message + " \r\n"; }

// Creates the parent folders too, so naming a file is enough to bring its station and share into
// being.
void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The folder network seen through a window: counts the calls and lets a test
// act when a container is listed (to set the stop event, or to fail).
class WatchedNetwork : public platform::NetworkProvider {
public:
    explicit WatchedNetwork(std::string root) : inner_(std::move(root)) {}

    // The hook runs before the call is passed on. A hook that throws therefore keeps the container
    // from being listed, while one that sets the stop event lets this listing finish under a stop
    // that is already set.
    uint32_t ListResources(const NetResource* parent, uint32_t type, std::vector<NetResource>* out) override {
        ++list_calls;
        if (on_list) on_list(parent);
        return inner_.ListResources(parent, type, out);
    }
    uint32_t Connect(const NetResource& resource, const std::u16string& user,
                     const std::u16string& password) override {
        ++connects;
        return inner_.Connect(resource, user, password);
    }
    uint32_t CancelConnection(const std::u16string& name, bool force) override {
        cancelled.push_back(platform::WideToUtf8(name));
        EXPECT_TRUE(force);
        return inner_.CancelConnection(name, force);
    }
    uint32_t LastProviderError(std::u16string* description) override { return inner_.LastProviderError(description); }
    uint32_t ListFolder(const std::u16string& path,
                        const std::function<bool(const NetFolderEntry&)>& visit) override {
        ++folder_calls;
        return inner_.ListFolder(path, visit);
    }

    // The parent's remote name as UTF-8 ("" for the top of the network).
    static std::string Name(const NetResource* parent) {
        return parent != nullptr ? platform::WideToUtf8(parent->remote_name) : std::string();
    }

    std::function<void(const NetResource*)> on_list;
    int list_calls = 0;
    int connects = 0;
    int folder_calls = 0;
    std::vector<std::string> cancelled;

private:
    FolderNetwork inner_;
};

// A program folder with Tovak.ini and the logs, and a folder network beside
// it: <program>/lan/<workgroup>/<station>/<share>.
class NetworkEnumerationTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(program_.path()) / "lan";
        fs::create_directories(root_);
        // The switches and the scan report are not members, so they would carry values over from
        // an earlier test if they were not set here; the switches are reset before the logs are
        // opened.
        Switches() = LogSwitches{};
        ASSERT_TRUE(OpenLogs(program_.path()));
        CurrentScanReport() = ScanReport{};
        context_.program_folder = program_.path();
        ASSERT_TRUE(context_.main_profile.OpenIn(program_.path()));
        auto network = std::make_unique<WatchedNetwork>(root_.string());
        // The raw pointer is taken before the move, because the context owns the provider
        // afterwards. It stays valid only while context_.network is not replaced; a test that puts
        // in another provider must not use network_ after that.
        network_ = network.get();
        context_.network = std::move(network);
    }
    // The logs are closed while program_ still exists, since their files lie in its temporary
    // folder and the members are destroyed only after TearDown.
    void TearDown() override {
        CloseLogs();
        CurrentScanReport() = ScanReport{};
    }

    void AddStation(const std::string& workgroup, const std::string& station,
                    const std::vector<std::string>& shares) {
        fs::create_directories(root_ / workgroup / station);
        for (const std::string& share : shares) WriteFile(root_ / workgroup / station / share / "file.txt", "x");
    }
    void Guard(const std::string& workgroup, const std::string& station, const std::string& user,
               const std::string& password) {
        // User and password take a line each. The station then refuses to be listed until Connect
        // is called with this pair.
        WriteFile(root_ / workgroup / station / FolderNetwork::kAccountMark, user + "\n" + password + "\n");
    }
    void MakeUnreachable(const std::string& workgroup, const std::string& station) {
        WriteFile(root_ / workgroup / station / FolderNetwork::kUnreachableMark, "");
    }
    // A null user or password writes no key and leaves an existing one alone, whereas an empty
    // string is written as an empty value, which G5 in the station search needs.
    void Section(const std::string& station, const char* dirs, const char* user = nullptr,
                 const char* password = nullptr) {
        Profile& ini = context_.main_profile;
        ini.WriteString(station.c_str(), "name", station.c_str());
        ini.WriteString(station.c_str(), "dirs", dirs);
        if (user != nullptr) ini.WriteString(station.c_str(), "user", user);
        if (password != nullptr) ini.WriteString(station.c_str(), "password", password);
    }

    std::string ReadLog(LogFile which) const {
        std::string text;
        platform::ReadWholeFile(LogPath(which), &text);
        return text;
    }
    // What the scan log gained since the last call.
    std::string NewScanLog() {
        const std::string text = ReadLog(LogFile::kScan);
        // Returns the text past the length seen last time: with 120 characters seen and 150 now,
        // the last 30. The min matters because substr throws when the start lies beyond the end,
        // as it would after the log became shorter.
        std::string added = text.substr(std::min(scan_log_seen_, text.size()));
        scan_log_seen_ = text.size();
        return added;
    }
    Lines Progress() const {
        Lines lines;
        for (const ProgressEntry& entry : context_.progress.Entries()) lines.emplace_back(entry.status, entry.text);
        return lines;
    }

    // Starts at the top of the network (null parent) at level 3, the indentation expected on the
    // provider's line. Without a station name the walk opens the stations it finds; with one, only
    // the station of that name.
    uint32_t CollectShares(ResourceList& list, const std::string* station = nullptr) {
        return EnumerateResources(context_, nullptr, list, station, EnumerationMode::kCollectShares, 3, nullptr,
                                  nullptr);
    }

    testing::FixedClock clock_{kNow};
    testing::TempFolder program_;
    fs::path root_;
    ServiceContext context_;
    WatchedNetwork* network_ = nullptr;
    size_t scan_log_seen_ = 0;
};

TEST_F(NetworkEnumerationTest, ReEnumeratingANetworkWithoutStationsWritesOnlyItsStartAndEnd) {
    const std::string provider = Nbsp(3) + "Microsoft Windows Network";
    const struct {
        bool network_present;  // the folder of the whole network exists (without workgroups)
        Lines progress;
        std::string log;
    } cases[] = {
        {false,
         {{"", "enumerating of network resources started"},
          {"[expended time 001ms]", "enumerating of network resources complete"}},
         Line("Enumerating of network resources started") +
             Line("Enumerating of network resources complete [expended time 001ms]\r\n")},
        {true,
         {{"", "enumerating of network resources started"},
          {"", provider},
          {"[expended time 001ms]", "enumerating of network resources complete"}},
         Line("Enumerating of network resources started") + Line(provider) +
             Line("Enumerating of network resources complete [expended time 001ms]\r\n")},
    };
    for (const auto& c : cases) {
        // The first case removes the root itself, so not even the provider line appears; the
        // second restores it empty, which gives that line and nothing below it.
        if (!c.network_present) fs::remove_all(root_);
        if (c.network_present) fs::create_directories(root_);
        // Stale on purpose: the expected lines leave it out, so the enumeration has to empty the
        // list first.
        context_.progress.Append("old", "line of an earlier run");
        // Both start away from the values checked below, so the test proves they are reset even
        // when no station is found.
        context_.request_flag = true;
        context_.scan_state = -1;
        ReEnumerateNetwork(context_, false);
        EXPECT_EQ(Progress(), c.progress);
        EXPECT_EQ(NewScanLog(), c.log);
        EXPECT_FALSE(context_.request_flag);
        EXPECT_EQ(context_.scan_state, 0);
    }
    EXPECT_TRUE(StationNames(context_.main_profile).empty());
}

TEST_F(NetworkEnumerationTest, ReEnumeratingAddsUnknownStationsWithTheDefaultPolicyOnlyWhenAutoAddIsOne) {
    AddStation("WORKGROUP", "KNOWN", {"share"});
    AddStation("WORKGROUP", "PC1", {"docs"});
    // Written in lower case while the folder is KNOWN, so the test also shows that a station is
    // matched to its section whatever the case.
    Section("known", "docs");
    // Sets what a new station gets as "dirs". Here PC1 gets "all"; the test of collecting shares
    // writes no policy, and LOCKED gets "none".
    context_.main_profile.WriteString("GENERAL", "scanpolicy", "all");
    const std::string added_status =
        "new station is found, adding to ini file (set scanning dirs as default \"scan all available shared "
        "folders\").~#NEENTOREFRESHSTATIONCONTENT#~";
    // The adding case must stay last, because PC1 is a known station from then on. The value is
    // not a plain yes or no: 2 adds nothing, as 0 does, while a missing key adds.
    const struct {
        const char* auto_add;  // null: the key is missing
        bool adds;
    } cases[] = {{"0", false}, {"2", false}, {nullptr, true}};
    for (const auto& c : cases) {
        context_.main_profile.WriteString("GENERAL", "AutoAddNewStation", c.auto_add);
        ReEnumerateNetwork(context_, false);
        const Lines expected_progress = {
            {"", "enumerating of network resources started"},
            {"", Nbsp(3) + "Microsoft Windows Network"},
            {"", Nbsp(6) + "WORKGROUP"},
            {"", Nbsp(9) + "KNOWN"},
            {c.adds ? added_status : "", Nbsp(9) + "PC1"},
            {"[expended time 001ms]", "enumerating of network resources complete"},
        };
        EXPECT_EQ(Progress(), expected_progress) << (c.auto_add ? c.auto_add : "missing");
        const std::string pc1_line =
            c.adds ? Nbsp(9) +
                         "PC1. New station is found, adding to ini file (set scanning dirs as default \"scan all "
                         "available shared folders\")."
                   : Nbsp(9) + "PC1";
        EXPECT_EQ(NewScanLog(), Line("Enumerating of network resources started") +
                                    Line(Nbsp(3) + "Microsoft Windows Network") + Line(Nbsp(6) + "WORKGROUP") +
                                    Line(Nbsp(9) + "KNOWN") + Line(pc1_line) +
                                    Line("Enumerating of network resources complete [expended time 001ms]\r\n"));
        EXPECT_EQ(StationSectionExists(context_.main_profile, "PC1"), c.adds);
    }
    EXPECT_EQ(context_.main_profile.GetString("PC1", "dirs"), "all");
    EXPECT_EQ(context_.main_profile.GetString("PC1", "station_added_at"), "01.01.2009 00:00");
    EXPECT_EQ(context_.main_profile.GetString("known", "dirs"), "docs");  // a known station is left alone
    EXPECT_EQ(StationNames(context_.main_profile), (std::vector<std::string>{"known", "PC1"}));
    EXPECT_EQ(network_->connects, 0);  // listing stations opens none of them

    // At service start the walk is skipped when so configured.
    context_.main_profile.WriteInt("GENERAL", "ReEnumerateNetworkWithServiceStart", 0);
    context_.progress.Clear();
    // The second argument marks a service start. The calls above pass false, and with the setting
    // at 0 this one must write neither a progress line nor a log line.
    ReEnumerateNetwork(context_, true);
    EXPECT_TRUE(Progress().empty());
    EXPECT_EQ(NewScanLog(), "");
}

TEST_F(NetworkEnumerationTest, ListingStationsRecordsTheirBareNames) {
    AddStation("WORKGROUP", "PC1", {"docs"});
    AddStation("OFFICE", "PC2", {});
    context_.main_profile.WriteInt("GENERAL", "AutoAddNewStation", 0);
    ResourceList list;
    EXPECT_EQ(EnumerateResources(context_, nullptr, list, nullptr, EnumerationMode::kListStations, 3, nullptr, nullptr),
              0u);
    // PC2 comes first because OFFICE is listed before WORKGROUP, whatever the order of creation.
    // The names have no leading backslashes here, unlike the full share paths that collecting
    // gives.
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"PC2", "PC1"}));
}

// Builds the entry that a listing of the workgroup would give for a station, so a walk can start
// at the station itself. The remote name carries two leading backslashes: "BETA" becomes "\\BETA".
NetResource StationResource(const std::string& name) {
    NetResource station;
    station.type = platform::kResourceDisk;
    station.display_type = platform::kDisplayServer;
    station.usage = platform::kUsageContainer;
    station.remote_name = u"\\\\" + platform::Utf8ToWide(name);
    station.provider = platform::kWindowsNetworkName;
    return station;
}

TEST_F(NetworkEnumerationTest, CollectingSharesReportsEachStationWithItsSharesOrItsWarning) {
    AddStation("WORKGROUP", "ALPHA", {"docs", "music"});
    AddStation("WORKGROUP", "EMPTY", {});
    AddStation("WORKGROUP", "GUARDED", {"private"});
    Guard("WORKGROUP", "GUARDED", "alice", "pw1");
    AddStation("WORKGROUP", "LOCKED", {"vault"});
    Guard("WORKGROUP", "LOCKED", "bob", "pw2");
    AddStation("OFFICE", "DEAD", {"share"});
    MakeUnreachable("OFFICE", "DEAD");
    // LOCKED gets no section, so the walk meets it as a new station and has no account to open it
    // with.
    Section("ALPHA", "all");
    Section("EMPTY", "all");
    Section("GUARDED", "all", "alice", "pw1");
    Section("DEAD", "all");

    ResourceList list;
    // The failures of DEAD and LOCKED go to their own lines; the walk as a whole still returns 0.
    EXPECT_EQ(CollectShares(list), 0u);
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"\\\\ALPHA\\docs", "\\\\ALPHA\\music", "\\\\GUARDED\\private"}));

    const std::string unreachable = "warning: The network path was not found. (0x0035)";
    const std::string refused = "warning: Access is denied. (0x0005)";
    const std::string added =
        "new station is found, adding to ini file (set scanning dirs as default \"do not scan this station\"); " +
        refused + "~#NEENTOREFRESHSTATIONCONTENT#~";
    const Lines expected_progress = {
        {"", Nbsp(3) + "Microsoft Windows Network"},
        {"", Nbsp(6) + "OFFICE"},
        {unreachable, Nbsp(9) + "DEAD"},
        {"", Nbsp(6) + "WORKGROUP"},
        {"\"docs\"; \"music\"", Nbsp(9) + "ALPHA"},
        {"warning: no shared folders is found", Nbsp(9) + "EMPTY"},
        {"\"private\"", Nbsp(9) + "GUARDED"},
        {added, Nbsp(9) + "LOCKED"},
    };
    EXPECT_EQ(Progress(), expected_progress);
    EXPECT_EQ(NewScanLog(),
              Line(Nbsp(3) + "Microsoft Windows Network") + Line(Nbsp(6) + "OFFICE") + Opened(Nbsp(9) + "DEAD") +
                  Continued(": " + unreachable) + Line(Nbsp(6) + "WORKGROUP") + Opened(Nbsp(9) + "ALPHA") +
                  Continued("details: \"docs\"; \"music\"") + Opened(Nbsp(9) + "EMPTY") +
                  Continued(": warning: no shared folders is found") + Opened(Nbsp(9) + "GUARDED") +
                  Continued("details: \"private\"") +
                  Opened(Nbsp(9) +
                         "LOCKED. New station is found, adding to ini file (set scanning dirs as default \"do not "
                         "scan this station\").") +
                  Continued(": " + refused));
    EXPECT_EQ(context_.main_profile.GetString("LOCKED", "dirs"), "none");

    // The account's connection lived only for the walk of its station.
    EXPECT_EQ(network_->connects, 1);
    EXPECT_EQ(network_->cancelled, (std::vector<std::string>{"\\\\GUARDED"}));
    std::vector<NetResource> shares;
    const NetResource guarded = StationResource("GUARDED");
    // Error 5, access denied: had the connection stayed open, the shares would be listed here.
    EXPECT_EQ(network_->ListResources(&guarded, platform::kResourceDisk, &shares), 5u);
}

TEST_F(NetworkEnumerationTest, CollectingSharesForANamedStationOpensOnlyThatStation) {
    AddStation("WORKGROUP", "ALPHA", {"docs", "music"});
    AddStation("WORKGROUP", "BETA", {"pub"});
    Section("ALPHA", "all");
    Section("BETA", "all");
    // The name is compared with its case, unlike the section of a station. With "\\alpha" both
    // stations still get their progress lines, but with no status, since neither is opened.
    const struct {
        std::string station;
        std::vector<std::string> shares;
        std::string alpha_status;
    } cases[] = {
        {"\\\\ALPHA", {"\\\\ALPHA\\docs", "\\\\ALPHA\\music"}, "\"docs\"; \"music\""},
        {"\\\\alpha", {}, ""},  // names the station in another case: none matches
    };
    for (const auto& c : cases) {
        context_.progress.Clear();
        ResourceList list;
        EXPECT_EQ(CollectShares(list, &c.station), 0u);
        EXPECT_EQ(list.Names(), c.shares) << c.station;
        const Lines expected = {{"", Nbsp(3) + "Microsoft Windows Network"},
                                {"", Nbsp(6) + "WORKGROUP"},
                                {c.alpha_status, Nbsp(9) + "ALPHA"},
                                {"", Nbsp(9) + "BETA"}};
        EXPECT_EQ(Progress(), expected) << c.station;
    }
    // The scan's walk of one configured station: the station itself as
    // parent, no progress lines of its own.
    Guard("WORKGROUP", "BETA", "carol", "pw3");
    Section("BETA", "all", "carol", "pw3");
    context_.progress.Clear();
    // The result is dropped on purpose: the call only moves the mark past what the loop logged, so
    // the check below sees this walk alone.
    NewScanLog();
    ResourceList list;
    const NetResource beta = StationResource("BETA");
    const std::string name = "\\\\BETA";
    // A station as parent with level 0 is the quiet form: the shares are collected and the
    // connection is made and cancelled, but neither the list nor the log gains a line.
    EXPECT_EQ(EnumerateResources(context_, &beta, list, &name, EnumerationMode::kCollectShares, 0, nullptr, nullptr),
              0u);
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"\\\\BETA\\pub"}));
    EXPECT_TRUE(Progress().empty());
    EXPECT_EQ(NewScanLog(), "");
    EXPECT_EQ(network_->cancelled, (std::vector<std::string>{"\\\\BETA"}));
}

TEST_F(NetworkEnumerationTest, StationSearchReportsItsResultByKind) {
    AddStation("WORKGROUP", "PLAIN", {"docs", "music"});
    // One guarded station for each case with an account question, so a connection or section of
    // one case cannot change the answer of another.
    for (const char* name : {"G1", "G2", "G3", "G4", "G5", "G6"}) {
        AddStation("WORKGROUP", name, {"private"});
        Guard("WORKGROUP", name, "alice", "pw1");
    }
    AddStation("OFFICE", "DEAD", {"share"});
    MakeUnreachable("OFFICE", "DEAD");
    Section("G2", "all", "alice", "pw1");
    Section("G5", "all", "", "");
    Section("g6", "none", "alice", "pw1");  // found in any spelling

    enum Kind { kFound, kNotFound, kFailed };
    const struct {
        const char* name;
        const char* user;
        const char* password;
        uint32_t result;
        Kind kind;
        std::vector<std::string> shares;
        // The name already has an ini section. It changes the log only for a station that is
        // found, so it makes no difference for G5.
        bool known;
    } cases[] = {
        {"", "", "", 87, kFailed, {}, false},
        {"PLAIN", "", "", 0, kFound, {"docs", "music"}, false},
        {"NOSUCH", "", "", 53, kNotFound, {}, false},
        {"DEAD", "", "", 53, kNotFound, {}, false},
        {"G1", "", "", 5, kFailed, {}, false},                 // refused, no account anywhere
        {"G2", "", "", 0, kFound, {"private"}, true},          // the section's account
        {"G3", "alice", "pw1", 0, kFound, {"private"}, false},  // the search's account
        {"G4", "alice", "wrong", 1326, kFailed, {}, false},
        {"G5", "", "", 5, kFailed, {}, true},  // a section without a user
        {"G6", "", "", 0, kFound, {"private"}, true},
    };
    const std::string provider = Nbsp(3) + "Microsoft Windows Network";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        context_.progress.Clear();
        context_.scan_state = 1;
        // The search takes its input from the context and must empty it afterwards, so that
        // neither name nor password stays for a later search.
        context_.station_search_name = c.name;
        context_.station_search_user = c.user;
        context_.station_search_password = c.password;
        SearchStation(context_);

        EXPECT_EQ(context_.station_search_result, c.result);
        EXPECT_EQ(context_.scan_state, 0);
        EXPECT_TRUE(context_.station_search_name.empty());
        EXPECT_TRUE(context_.station_search_user.empty());
        EXPECT_TRUE(context_.station_search_password.empty());
        const std::string error = SystemErrorText(c.result);
        Lines progress;
        std::string log;
        if (*c.name != '\0') progress.push_back({"", provider});
        if (c.kind == kFound) {
            progress.push_back({"", Nbsp(6) + c.name});
            for (const std::string& share : c.shares) {
                progress.push_back({"", Nbsp(9) + share});
                log += Line("   " + share);
            }
            progress.push_back({"[expended time 001ms]", "station search process has been successfully completed"});
            // The extra line end that closes a run belongs to the last message. For a known
            // station that is the "already present" line, so the completion line goes without it.
            if (c.known) {
                log += Line("Station search process has been successfully completed [expended time 001ms]") +
                       Line(std::string("Station \"") + c.name +
                            "\" is already present within enumerated stations list\r\n");
            } else {
                log += Line("Station search process has been successfully completed [expended time 001ms]\r\n");
            }
        } else if (c.kind == kNotFound) {
            progress.push_back({"details: " + error + " [expended time 001ms]", "station was not found"});
            log += Line("Station was not found, details: " + error + " [expended time 001ms]\r\n");
        } else {
            progress.push_back({"[expended time 001ms]", "station search process has been successfully completed"});
            progress.push_back({"details: " + error, "station shared resources enumeration have been failed"});
            log += Line("Station search process has been successfully completed [expended time 001ms]\r\n") +
                   Line("Station shared resources enumeration have been failed, details: " + error + "\r\n");
        }
        EXPECT_EQ(Progress(), progress);
        EXPECT_EQ(NewScanLog(), log);
    }
    // The code is shown in hexadecimal: 87 is 0x57.
    EXPECT_EQ(SystemErrorText(87), "The parameter is incorrect. (0x0057)");
    // A search adds no station; every connection it made is gone.
    EXPECT_EQ(StationNames(context_.main_profile), (std::vector<std::string>{"G2", "G5", "g6"}));
    // Only logons that succeeded are cancelled: G4 was refused with the wrong password, and G1 and
    // G5 had no account to try.
    EXPECT_EQ(network_->cancelled, (std::vector<std::string>{"\\\\G2", "\\\\G3", "\\\\G6"}));
}

TEST_F(NetworkEnumerationTest, AServiceStopWhileCollectingSharesCancelsTheStationsNotYetRead) {
    AddStation("WORKGROUP", "ALPHA", {"docs"});
    AddStation("WORKGROUP", "BETA", {"pub"});
    AddStation("ZONE", "GAMMA", {"more"});
    Section("ALPHA", "all");
    Section("BETA", "all");
    Section("GAMMA", "all");
    network_->on_list = [this](const NetResource* parent) {
        // The stop arrives while ALPHA is being listed, so its share is still collected. BETA is
        // then marked as canceled, and of ZONE just its own line appears: GAMMA gets none.
        if (WatchedNetwork::Name(parent) == "\\\\ALPHA") context_.stop_event.Set();
    };
    ResourceList list;
    CollectShares(list);
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"\\\\ALPHA\\docs"}));  // what was read stays
    const Lines expected = {
        {"", Nbsp(3) + "Microsoft Windows Network"},
        {"", Nbsp(6) + "WORKGROUP"},
        {"\"docs\"", Nbsp(9) + "ALPHA"},
        {"warning: canceled with service stop", Nbsp(9) + "BETA"},
        {"", Nbsp(6) + "ZONE"},
    };
    EXPECT_EQ(Progress(), expected);
    EXPECT_NE(NewScanLog().find(Opened(Nbsp(9) + "BETA") + Continued(": warning: canceled with service stop")),
              std::string::npos);
}

TEST_F(NetworkEnumerationTest, AFaultInsideTheWalkIsLoggedAndEndsOnlyThatPartOfIt) {
    AddStation("WORKGROUP", "ALPHA", {"docs"});
    AddStation("WORKGROUP", "GUARDED", {"private"});
    Guard("WORKGROUP", "GUARDED", "alice", "pw1");
    Section("ALPHA", "all");
    Section("GUARDED", "all", "alice", "pw1");
    // The first case drops the final period with substr and goes on with the text for last error
    // 5; with last error 0 the message stays as it is.
    const std::string fault = "Scanning process failed with uninspected error [enumerate resources].";
    // The third case faults on the second listing of GUARDED: the first is refused, the account
    // connects, and the reopening throws. The result stays 0 because the fault ends that station
    // alone, while a fault at the top ends the walk with 1237.
    const struct {
        std::string failing;  // the container whose listing faults ("" the top)
        int listing;          // on its nth listing
        uint32_t last_error;
        uint32_t result;
        std::string logged;
    } cases[] = {
        {"", 1, 5, 1237, fault.substr(0, fault.size() - 1) +
                             ". Previous operation completed with result: Access is denied. (0x0005)"},
        {"", 1, 0, 1237, fault},
        {"\\\\GUARDED", 2, 0, 0, fault},  // after the connection was made
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        int listings = 0;
        network_->on_list = [&](const NetResource* parent) {
            if (WatchedNetwork::Name(parent) == c.failing && ++listings == c.listing) {
                // Set right before the throw, so nothing in between can replace the value that the
                // message reports.
                platform::SetLastError(c.last_error);
                throw std::runtime_error("provider fault");
            }
        };
        network_->cancelled.clear();
        context_.progress.Clear();
        const std::string errors_before = ReadLog(LogFile::kNewErrors);
        ResourceList list;
        EXPECT_EQ(CollectShares(list), c.result);
        const std::string errors = ReadLog(LogFile::kNewErrors).substr(errors_before.size());
        EXPECT_EQ(errors, Line(c.logged));
    }
    // The hook holds references to the loop's own variables, which no longer exist here, so it
    // must not run again.
    network_->on_list = nullptr;
    // The station whose walk faulted carries the error, and its connection was cancelled.
    EXPECT_EQ(Progress().back(),
              (std::pair<std::string, std::string>{
                  "warning: The operation could not be completed. A retry should be performed. (0x04D5)",
                  Nbsp(9) + "GUARDED"}));
    EXPECT_EQ(network_->cancelled, (std::vector<std::string>{"\\\\GUARDED"}));
    EXPECT_NE(ReadLog(LogFile::kError).find(fault), std::string::npos);
}

TEST_F(NetworkEnumerationTest, StationAccessOpensATopFolderOnceAndThenAnswersFromMemory) {
    AddStation("WORKGROUP", "ALPHA", {"docs", "music"});
    AddStation("WORKGROUP", "GUARDED", {"private"});
    Guard("WORKGROUP", "GUARDED", "alice", "pw1");
    AddStation("OFFICE", "DEAD", {"share"});
    MakeUnreachable("OFFICE", "DEAD");
    // The count runs on over the steps. Once docs has opened, ALPHA answers 1 for nosuch too,
    // without a listing; after a change of station nosuch is tried and fails (listing 6), and docs
    // is then tried as a new top folder and succeeds (listing 7).
    const struct {
        const char* station;
        const char* path;
        int answer;
        int listings;  // folder listings made so far
    } steps[] = {
        {"", "", 0, 0},  // the page resets the memo
        {"ALPHA", "docs\\a.txt", 1, 1},
        {"ALPHA", "music\\b.txt", 1, 1},  // known: no listing
        {"ALPHA", "nosuch\\c.txt", 1, 1},
        {"GUARDED", "private\\x.txt", 0, 2},  // refused
        {"GUARDED", "private\\y.txt", 0, 2},  // the same top folder is not tried again
        {"GUARDED", "..", 0, 2},
        {"GUARDED", "other", 0, 3},
        {"ALPHA", "docs", 1, 4},  // another station: tried afresh
        {"DEAD", "share\\f.txt", 0, 5},
        {"ALPHA", "nosuch\\c.txt", 0, 6},
        {"ALPHA", "docs\\d.txt", 1, 7},
        {"", "docs", 0, 7},
    };
    // The three variables are the memo, kept by the caller between calls. They start with a stale
    // positive answer, which the empty first step has to replace with 0.
    std::string last_station = "stale";
    std::string last_top_folder = "stale";
    int known = 1;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.station) + " " + step.path);
        EXPECT_EQ(CheckStationAccess(context_, step.station, step.path, last_station, last_top_folder, known),
                  step.answer);
        EXPECT_EQ(network_->folder_calls, step.listings);
    }
    EXPECT_EQ(last_top_folder, "docs");
}

// A provider that answers by script: the first opening of the station, the
// provider's detail for it, the connection and its detail, the reopening.
class ScriptedNetwork : public platform::NetworkProvider {
public:
    uint32_t first_open = 0;
    uint32_t open_detail = 0;
    uint32_t connect = 0;
    uint32_t connect_detail = 0;
    uint32_t reopen = 0;
    int connects = 0;
    // One entry for each opening, so its size also tells the first opening from the reopening.
    std::vector<uint32_t> open_types;
    std::vector<std::string> cancelled;

    uint32_t ListResources(const NetResource*, uint32_t type, std::vector<NetResource>* out) override {
        out->clear();
        open_types.push_back(type);
        if (open_types.size() == 1) {
            // The detail is kept until Connect replaces it, so LastProviderError answers for the
            // latest of these two steps. The reopening sets none.
            detail_ = open_detail;
            return first_open;
        }
        if (reopen != 0) return reopen;
        NetResource share;
        share.type = platform::kResourceDisk;
        share.display_type = platform::kDisplayShare;
        share.usage = platform::kUsageConnectable;
        share.remote_name = u"\\\\S\\share";
        out->push_back(share);
        return 0;
    }
    uint32_t Connect(const NetResource&, const std::u16string&, const std::u16string&) override {
        ++connects;
        detail_ = connect_detail;
        return connect;
    }
    uint32_t CancelConnection(const std::u16string& name, bool) override {
        cancelled.push_back(platform::WideToUtf8(name));
        return 0;
    }
    uint32_t LastProviderError(std::u16string*) override { return detail_; }
    uint32_t ListFolder(const std::u16string&, const std::function<bool(const NetFolderEntry&)>&) override {
        return 0;
    }

private:
    uint32_t detail_ = 0;
};

TEST_F(NetworkEnumerationTest, ARefusingStationIsOpenedWithItsAccountByTheProvidersAnswers) {
    // An account is tried when the station answers 5, or 1208 with the provider's detail 5, and
    // has a section. Another answer, another detail or a walk at the top ends without Connect and
    // returns the code of the first opening; without a section the result is 5.
    const struct {
        const char* what;
        bool top;      // the walk of the whole network, not of the station
        bool section;  // the station has a section with an account
        // Connect answering 85 or 1202 counts as connected: the result is 0 and the name is
        // cancelled in the end. For an answer of 1208 with detail 1326 the detail is returned, and
        // there is nothing to cancel. When reopening fails with 67, that code is returned and the
        // connection is still cancelled.
        uint32_t first_open, open_detail, connect, connect_detail, reopen;
        uint32_t result;
        int connects;
        bool cancelled;
    } cases[] = {
        {"refused", false, true, 5, 0, 0, 0, 0, 0, 1, true},
        {"extended error, refused", false, true, 1208, 5, 0, 0, 0, 0, 1, true},
        {"extended error, other detail", false, true, 1208, 1326, 0, 0, 0, 1208, 0, false},
        {"extended error at the top", true, true, 1208, 5, 0, 0, 0, 1208, 0, false},
        {"other error", false, true, 53, 5, 0, 0, 0, 53, 0, false},
        {"already assigned", false, true, 5, 5, 85, 0, 0, 0, 1, true},
        {"already remembered", false, true, 5, 5, 1202, 0, 0, 0, 1, true},
        {"connection extended error without detail", false, true, 5, 5, 1208, 0, 0, 0, 1, false},
        {"connection extended error with detail", false, true, 5, 5, 1208, 1326, 0, 1326, 1, false},
        {"connection refused", false, true, 5, 5, 1326, 0, 0, 1326, 1, false},
        {"no section", false, false, 1208, 5, 0, 0, 0, 5, 0, false},
        {"no section, no detail", false, false, 5, 0, 0, 0, 0, 5, 0, false},
        {"reopening fails", false, true, 5, 5, 0, 0, 67, 67, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto scripted = std::make_unique<ScriptedNetwork>();
        ScriptedNetwork& network = *scripted;
        network.first_open = c.first_open;
        network.open_detail = c.open_detail;
        network.connect = c.connect;
        network.connect_detail = c.connect_detail;
        network.reopen = c.reopen;
        // Destroys the provider of the case before, and in the first case the WatchedNetwork, so
        // network_ must not be used in this test.
        context_.network = std::move(scripted);
        context_.main_profile.WriteString("S", nullptr, nullptr);
        if (c.section) Section("S", "all", "alice", "pw1");

        ResourceList list;
        const NetResource station = StationResource("S");
        const std::string name = "\\\\S";
        const uint32_t result =
            c.top ? CollectShares(list)
                  : EnumerateResources(context_, &station, list, &name, EnumerationMode::kCollectShares, 0, nullptr,
                                       nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(network.connects, c.connects);
        EXPECT_EQ(network.cancelled, c.cancelled ? std::vector<std::string>{"\\\\S"} : std::vector<std::string>{});
        const bool reopened = network.open_types.size() == 2;
        EXPECT_EQ(list.Names(), reopened && c.reopen == 0 ? std::vector<std::string>{"\\\\S\\share"}
                                                          : std::vector<std::string>{});
        if (reopened) {
            // The first opening asks for disk resources, the reopening for any type.
            EXPECT_EQ(network.open_types, (std::vector<uint32_t>{platform::kResourceDisk, platform::kResourceAny}));
        }
    }
}

TEST(ResourceList, NewNamesTakeTheFirstEmptySlotAndTheListGrowsWhenFull) {
    ResourceList list;
    EXPECT_EQ(list.Slots(), 1024u);
    for (int i = 0; i < 1030; ++i) list.Add("name" + std::to_string(i));
    // Growth adds no spare slots: 1030 names leave 1030 slots, not a doubled block.
    EXPECT_EQ(list.Slots(), 1030u);
    EXPECT_EQ(list.Count(), 1030u);
    list.Free(3);
    list.Free(1);
    list.Free(5000);  // no such slot
    // Goes to slot 1, the lowest free one; 3 was freed earlier but comes next. The third name
    // finds no gap and is put at the new end, slot 1030.
    list.Add("first");
    list.Add("second");
    list.Add("third");
    EXPECT_EQ(*list.At(1), "first");
    EXPECT_EQ(*list.At(3), "second");
    EXPECT_EQ(*list.At(1030), "third");
    EXPECT_EQ(*list.At(1029), "name1029");
    EXPECT_EQ(list.At(1031), nullptr);

    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    list.Add(std::string(300, 'a'));
    // 258 + 2 = 260 bytes, one more than the 259 kept of the name above. A cut at 259 would leave
    // half a character, so the whole character goes and 258 bytes stay.
    list.Add(std::string(258, 'b') + "\xC3\xA9");  // a two-byte character across the limit
    EXPECT_EQ(*list.At(0), std::string(259, 'a'));
    EXPECT_EQ(*list.At(1), std::string(258, 'b'));
}

TEST_F(NetworkEnumerationTest, AStationWithMoreThan1024SharesLosesNone) {
    // Numbering from 1000 keeps four digits throughout, s1000 to s2099, so order by name and order
    // by number agree and slot 1099 must hold s2099.
    for (int i = 0; i < 1100; ++i) fs::create_directories(root_ / "WORKGROUP" / "BIG" / ("s" + std::to_string(1000 + i)));
    Section("BIG", "all");
    ResourceList list;
    EXPECT_EQ(CollectShares(list), 0u);
    // 1100 passes the 1024 slots the list starts with. ASSERT stops the test here on a wrong
    // count, because At gives null past the end and the next line follows the pointer.
    ASSERT_EQ(list.Count(), 1100u);
    EXPECT_EQ(*list.At(1099), "\\\\BIG\\s2099");
}

}  // namespace
}  // namespace tovak
