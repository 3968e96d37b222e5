#include "base/logs.h"

#include "mail/mail_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "base/service_state.h"
#include "base/settings_schema.h"
#include "platform/file.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

using testing::FixedClock;

// Milliseconds since 1970: 14245 days of 86400000 ms each. kStamp must name the same instant, or
// the comparisons made through Line fail.
constexpr int64_t k2009 = 1230768000000;  // Thu, 01 Jan 2009 00:00:00 GMT
const std::string kStamp = "Thu, 01 Jan 2009 00:00:00 GMT";

// The blank before the line end is part of the format: the file gets the 29-character stamp, " :
// ", the message, then " \r\n".
std::string Line(const std::string& message) { return kStamp + " : " + message + " \r\n"; }

class LogsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(OpenLogs(folder_.path())); }

    void TearDown() override {
        CloseLogs();
        SetErrorObserver({});
        SetNotifyObserver({});
        Switches() = LogSwitches{};
        CurrentScanReport() = ScanReport();
        SetMailDiversion(true);
        MailTranscript().clear();
        ClearMailText();
    }

    // Works after CloseLogs as well, because it opens the file by its path. EXPECT is used since
    // the ASSERT macros cannot stand in a function that returns a value.
    static std::string Read(LogFile which) {
        std::string text;
        EXPECT_TRUE(platform::ReadWholeFile(LogPath(which), &text)) << LogPath(which);
        return text;
    }

    FixedClock clock_{k2009};
    testing::TempFolder folder_;
};

TEST_F(LogsTest, OpensTheSixFilesInTheFolder) {
    for (const char* name :
         {"error.log", "newerrors.log", "scan.log", "access.log", "service.log", "mails.log"}) {
        EXPECT_TRUE(platform::FileExists(folder_.file(name))) << name;
    }
    // The parent folder "missing" does not exist either, and OpenLogs has to report that as a
    // failure.
    EXPECT_FALSE(OpenLogs(folder_.file("missing") + "/deeper"));
}

// A station, share or file name with CR, LF or terminal escapes in it makes
// no second line and no escape sequence in any log, nor in the scan report;
// the line end a message of ours ends with stays.
TEST_F(LogsTest, ControlCharactersOfNamesCannotForgeLinesInAnyLog) {
    const std::string hostile = "share\r\nThu, 01 Jan 2009 00:00:00 GMT : Scanning process complete\x1b[2J\x07";
    const std::string escaped =
        "share\\x0D\\x0AThu, 01 Jan 2009 00:00:00 GMT : Scanning process complete\\x1B[2J\\x07";
    const std::vector<std::pair<std::function<void(const std::string&)>, LogFile>> writers = {
        {LogAccess, LogFile::kAccess},   {LogService, LogFile::kService},
        {[](const std::string& m) { LogScan(m); }, LogFile::kScan},
        {[](const std::string& m) { LogMail(m); }, LogFile::kMails},
        {LogError, LogFile::kError},
    };
    for (const auto& [write, file] : writers) {
        write("Scanning \"" + hostile + "\"");
        EXPECT_EQ(Read(file), Line("Scanning \"" + escaped + "\"")) << LogPath(file);
    }
    EXPECT_EQ(Read(LogFile::kNewErrors), Line("Scanning \"" + escaped + "\""));
    LogScan("Enumerating complete\r\n");
    EXPECT_EQ(Read(LogFile::kScan), Line("Scanning \"" + escaped + "\"") + Line("Enumerating complete\r\n"));
    LogScanContinue(hostile);
    EXPECT_EQ(CurrentScanReport().lines.back().find_first_of("\x1b\x07"), std::string::npos);
}

// What the service writes beside its program: the logs for the owner and
// its group, Tovak.ini (accounts, the administrator's password) for the owner
// alone.
TEST_F(LogsTest, LogsAndSettingsAreNotReadableByOthers) {
    if (platform::PathSeparator() == '\\') GTEST_SKIP() << "Windows files take the rights of their folder";
    namespace fs = std::filesystem;
    Profile profile;
    profile.OpenIn(folder_.path());
    ASSERT_TRUE(profile.WriteString("GENERAL", "mail_password", "secret"));
    const auto bits = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::all; };
    EXPECT_EQ(bits(folder_.file("Tovak.ini")) & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    for (LogFile file : {LogFile::kError, LogFile::kAccess, LogFile::kScan}) {
        EXPECT_EQ(bits(LogPath(file)) & (fs::perms::others_all | fs::perms::group_write), fs::perms::none);
    }
}

// A log that reaches its limit moves aside as .1 (.1 to .2, the oldest
// beyond the count goes), every line whole in exactly one file; "Clear log"
// still empties the current file, and writing goes on at its start; the
// settings set the limit in MiB and the count, 0 lifts the limit.
TEST_F(LogsTest, AFullLogIsMovedAsideAndTheOldestRotatedFileGoes) {
    const std::string line = Line("Connection from 10.0.0.7 to /search.html");  // 72 bytes
    SetLogSizeLimit(4 * line.size(), 2);
    for (int i = 0; i < 15; ++i) LogAccess("Connection from 10.0.0.7 to /search.html");
    const auto read = [](const std::string& path) {
        std::string text;
        return platform::ReadWholeFile(path, &text) ? text : std::string("<absent>");
    };
    std::string four;
    for (int i = 0; i < 4; ++i) four += line;
    EXPECT_EQ(read(RotatedLogPath(LogFile::kAccess, 1)), four);
    EXPECT_EQ(read(RotatedLogPath(LogFile::kAccess, 2)), four);
    EXPECT_EQ(read(RotatedLogPath(LogFile::kAccess, 3)), "<absent>");
    EXPECT_EQ(Read(LogFile::kAccess), line + line + line);
    // The other logs keep their own sizes.
    EXPECT_FALSE(platform::FileExists(RotatedLogPath(LogFile::kError, 1)));

    {
        platform::File clear;  // as "Clear log" does
        ASSERT_TRUE(clear.Open(LogPath(LogFile::kAccess), platform::FileAccess::kWrite,
                               platform::FileCreation::kTruncateExisting));
    }
    LogAccess("after the clear");
    EXPECT_EQ(Read(LogFile::kAccess), Line("after the clear"));
    EXPECT_EQ(read(RotatedLogPath(LogFile::kAccess, 1)), four);

    // A line longer than the limit still goes whole into a file of its own.
    const std::string big(5 * line.size(), 'x');
    LogAccess(big);
    EXPECT_EQ(Read(LogFile::kAccess), Line(big));
    EXPECT_EQ(read(RotatedLogPath(LogFile::kAccess, 1)), Line("after the clear"));

    ServiceState state;
    ASSERT_TRUE(state.main_profile.OpenIn(folder_.path()));
    ASSERT_TRUE(state.main_profile.Write(settings::kLogSizeLimit, "0"));
    state.ReadLogSwitches(true);
    for (int i = 0; i < 10; ++i) LogAccess("Connection from 10.0.0.7 to /search.html");
    EXPECT_EQ(read(RotatedLogPath(LogFile::kAccess, 1)), Line("after the clear"));
    ASSERT_TRUE(state.main_profile.Write(settings::kLogSizeLimit, "1"));
    state.ReadLogSwitches(false);
    const std::string kilobyte(1000, 'k');
    for (int i = 0; i < 1100; ++i) LogScan(kilobyte);
    EXPECT_TRUE(platform::FileExists(RotatedLogPath(LogFile::kScan, 1)));
    std::string current;
    ASSERT_TRUE(platform::ReadWholeFile(LogPath(LogFile::kScan), &current));
    EXPECT_LE(current.size(), 1u << 20);
    SetLogSizeLimit(kDefaultLogSizeLimit, kDefaultRotatedLogs);
}

TEST_F(LogsTest, EachWriterWritesOneStampedLineOnlyWhileItsSwitchIsOn) {
    struct Case {
        // LogScan and LogMail take a second, defaulted argument, so the table wraps them in
        // lambdas to give all five writers one signature.
        std::function<void(const std::string&)> write;
        std::atomic<bool>* on;
        LogFile file;
    };
    LogSwitches& s = Switches();
    const Case cases[] = {
        {LogAccess, &s.access, LogFile::kAccess},
        {LogService, &s.service, LogFile::kService},
        {[](const std::string& m) { LogScan(m); }, &s.scan, LogFile::kScan},
        {[](const std::string& m) { LogMail(m); }, &s.mails, LogFile::kMails},
        {LogError, &s.error, LogFile::kError},
    };
    for (const Case& c : cases) {
        *c.on = false;
        // Comparing the whole file afterwards proves two things at once: this message left nothing
        // behind, and the next one was written exactly once.
        c.write("while off");
        *c.on = true;
        c.write("Connection from 10.0.0.7");
        EXPECT_EQ(Read(c.file), Line("Connection from 10.0.0.7")) << LogPath(c.file);
    }
}

TEST_F(LogsTest, ErrorsReachNewErrorsWhateverTheSwitch) {
    Switches().error = false;
    LogError("Cannot open station.dat");
    EXPECT_EQ(Read(LogFile::kError), "");
    EXPECT_EQ(Read(LogFile::kNewErrors), Line("Cannot open station.dat"));

    Switches().error = true;
    LogError("Second");
    EXPECT_EQ(Read(LogFile::kError), Line("Second"));
    EXPECT_EQ(Read(LogFile::kNewErrors), Line("Cannot open station.dat") + Line("Second"));
}

// Passing false leaves the line open. The first continuation joins it and ends it, so "12 files"
// finds no open line and lands on a line of its own without a stamp.
TEST_F(LogsTest, AnOpenScanLineIsCompletedByItsFirstContinuation) {
    LogScan("Scanning station SERVER1", false);
    LogScanContinue("done in 05s");
    LogScanContinue("12 files");
    clock_.Set(k2009 + 1000);
    LogScan("Scan finished");
    EXPECT_EQ(Read(LogFile::kScan), kStamp + " : Scanning station SERVER1; done in 05s \r\n" +
                                        "; 12 files \r\n" +
                                        "Thu, 01 Jan 2009 00:00:01 GMT : Scan finished \r\n");

    const ScanReport& report = CurrentScanReport();
    EXPECT_EQ(report.start_time, kStamp);
    // Two entries come from four calls: continuations are appended to the entry of the LogScan
    // before them, whether or not the line in the file was already complete.
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_EQ(report.lines[0], kStamp + " : Scanning station SERVER1 \n; done in 05s \n; 12 files \n");
    EXPECT_EQ(report.lines[1], "Thu, 01 Jan 2009 00:00:01 GMT : Scan finished \n");
}

TEST_F(LogsTest, TheScanReportIsFedWhileTheScanLogIsOff) {
    Switches().scan = false;
    LogScan("Enumerating network", false);
    LogScanContinue("3 stations");
    EXPECT_EQ(Read(LogFile::kScan), "");
    ASSERT_EQ(CurrentScanReport().lines.size(), 1u);
    EXPECT_EQ(CurrentScanReport().lines[0], kStamp + " : Enumerating network \n; 3 stations \n");
}

TEST_F(LogsTest, MailLinesGoToTheFileOrTheTranscriptAndStampedOnesToTheMailText) {
    // With false as second argument the text reaches the file as it is, with no stamp or added
    // line end, and it stays out of the mail text.
    const std::string smtp = "EHLO server\r\n";
    LogMail(smtp, false);
    LogMail("Connected to mail.example.com");
    EXPECT_EQ(Read(LogFile::kMails), smtp + Line("Connected to mail.example.com"));
    EXPECT_EQ(MailText(), "Connected to mail.example.com \r\n");

    SetMailDiversion(false);
    LogMail("QUIT\r\n", false);
    LogMail("Mail sent");
    EXPECT_EQ(Read(LogFile::kMails), smtp + Line("Connected to mail.example.com"));
    // The transcript stamps even the unstamped line and adds " \n" to it, which is why the line
    // end of "QUIT\r\n" sits inside its entry.
    EXPECT_EQ(MailTranscript(),
              (std::vector<std::string>{kStamp + " : QUIT\r\n \n", kStamp + " : Mail sent \n"}));
    EXPECT_EQ(MailText(), "Connected to mail.example.com \r\nMail sent \r\n");
}

TEST_F(LogsTest, TheMailTextHoldsAtMost10239Characters) {
    const std::string chunk(1000, 'm');
    // Twelve lines of 1003 characters make 12036. Ten fit whole (10030), and the eleventh is cut
    // after 209 characters to reach 10239 exactly.
    for (int i = 0; i < 12; ++i) LogMail(chunk);
    EXPECT_EQ(MailText().size(), kMailTextSize - 1);
    EXPECT_EQ(MailText().substr(0, 1003), chunk + " \r\n");
    ClearMailText();
    EXPECT_EQ(MailText(), "");
}

TEST_F(LogsTest, AfterATruncationThroughAnotherHandleWritesStartAtOffsetZero) {
    LogAccess("before the truncation");
    {
        platform::File reader;
        ASSERT_TRUE(reader.Open(LogPath(LogFile::kAccess), platform::FileAccess::kReadWrite,
                                platform::FileCreation::kOpenExisting, platform::kShareAll));
        ASSERT_TRUE(reader.Truncate(0));
        // The log is still open in the writer from the first line. Had it kept its old offset,
        // this line would start beyond a gap and the size would exceed that of one line.
        LogAccess("after");
        // The line is there for a reader as soon as the writer returned.
        EXPECT_EQ(reader.Size(), static_cast<int64_t>(Line("after").size()));
    }
    EXPECT_EQ(Read(LogFile::kAccess), Line("after"));
}

TEST_F(LogsTest, WritesToClosedLogsDoNothing) {
    LogService("open");
    CloseLogs();
    LogService("closed");
    LogError("closed");
    EXPECT_EQ(Read(LogFile::kService), Line("open"));
    EXPECT_EQ(Read(LogFile::kError), "");
}

TEST_F(LogsTest, ConcurrentWritersNeverInterleaveWithinALine) {
    constexpr int kThreads = 6;
    constexpr int kLines = 200;
    // Long lines give a write that is not done in one piece more chance to be caught with another
    // thread's text inside it.
    const std::string padding(400, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i) {
                LogError("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    // Every line whole: the stamp, one writer's message, the line end.
    for (LogFile file : {LogFile::kError, LogFile::kNewErrors}) {
        const std::string text = Read(file);
        const std::string head = kStamp + " : thread ";
        const std::string tail = " " + padding + " \r\n";
        std::set<std::pair<int, int>> seen;
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t end = text.find('\n', pos);
            ASSERT_NE(end, std::string::npos);
            const std::string one = text.substr(pos, end + 1 - pos);
            int thread = -1, index = -1, consumed = 0;
            ASSERT_EQ(one.compare(0, head.size(), head), 0) << one;
            // %n stores how many characters were read but does not count as a conversion, hence
            // the expected result of 2. The rest of the line from that point must be exactly the
            // padding and the line end.
            ASSERT_EQ(std::sscanf(one.c_str() + head.size(), "%d line %d%n", &thread, &index, &consumed), 2)
                << one;
            ASSERT_EQ(one.substr(head.size() + static_cast<size_t>(consumed)), tail) << one;
            seen.insert({thread, index});
            pos = end + 1;
        }
        // 6 threads times 200 lines must give 1200 different pairs, so a lost line shows up here.
        EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
    }
}

TEST_F(LogsTest, TheErrorObserverHearsEachErrorOnceButNotMutedOnesNorItsOwn) {
    int heard = 0;
    SetErrorObserver([&heard] {
        ++heard;
        LogError("the observer's own failure");  // written, not heard again
    });
    LogError("first");
    EXPECT_EQ(heard, 1);
    {
        ErrorsNotificationMute mute;
        LogError("from the mail path");
    }
    EXPECT_EQ(heard, 1);
    LogError("second");
    EXPECT_EQ(heard, 2);
    EXPECT_NE(Read(LogFile::kNewErrors).find("the observer's own failure"), std::string::npos);
    SetErrorObserver({});
    LogError("unheard");
    EXPECT_EQ(heard, 2);
}

}  // namespace
}  // namespace tovak
