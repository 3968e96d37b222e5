/*
 * Checks Profile against real INI files in a temporary folder, from both sides: what its getters
 * return and which bytes its writes leave on disk. The fixture prepares the paths but leaves the
 * profile closed, so a test first opens it and then changes the file through Profile or behind its
 * back with WriteRaw. The second way works only because reads reflect the file's present content
 * without a new open. Where Profile itself would hide the stored form, as with passwords, the
 * tests look at the raw text or parse it with IniDocument.
 */
#include "base/profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/ini_file.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/protect.h"
#include "tests/support/ini_writer.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

// NUL-separated strings ending with an empty string, as GetSection gives them.
std::string SectionData(const std::vector<std::string>& items) {
    // The items "a=1" and "b" become "a=1\0b\0\0", 7 bytes; an empty list becomes a single NUL.
    // Appending '\0' as a char keeps it as part of the string's length.
    std::string data;
    for (const std::string& item : items) data += item + '\0';
    return data + '\0';
}

std::string Hex(const std::string& bytes) {
    std::string hex;
    // The unsigned type matters: with a signed char, a byte from 0x80 up would shift to a negative
    // index. 0xC3 gives "c3", high half first.
    for (unsigned char byte : bytes) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's file or open
// profile.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = folder_.path();
        // Set before a test body can protect a password, so that the key file belongs to this
        // test's own folder.
        platform::SetMachineKeyPath(folder_.file("machine.key"));
        // Only the path is built here; the file must not exist yet, as the first test relies on
        // OpenIn creating it.
        ini_ = platform::JoinPath(dir_, "Tovak.ini");
    }

    // Puts `text` into Tovak.ini byte for byte, as an outside editor would.
    void WriteRaw(const std::string& text) {
        // Binary mode keeps "\n" and "\r\n" as given on Windows too. The stream closes when the
        // function returns, so the next profile call finds the whole text on disk.
        std::ofstream file(ini_, std::ios::binary | std::ios::trunc);
        file << text;
    }

    // Line ends come back as stored, which lets tests tell a rewritten file from an untouched one.
    std::string ReadRaw() {
        std::string text;
        platform::ReadWholeFile(ini_, &text);
        return text;
    }

    // Opens Tovak.ini, then gives it the content `text`.
    void OpenWith(const std::string& text) {
        // The order matters: OpenIn creates the file with its login keys and WriteRaw then
        // replaces everything, so a text without [GENERAL] stays without it. A failed ASSERT ends
        // only this helper, not the calling test.
        ASSERT_TRUE(profile_.OpenIn(dir_));
        WriteRaw(text);
    }

    // The value of a key as it stands in the file.
    std::string IniValueOf(const char* section, const char* key) {
        // Parsing the file directly goes round Profile's handling of passwords, so a protected
        // value is seen in its stored form. "<absent>" tells a missing key from an empty value.
        IniDocument document;
        document.Parse(ReadRaw());
        return document.FindValue(section, key).value_or("<absent>");
    }

    // Declared first and therefore destroyed last, after profile_.
    tovak::testing::TempFolder folder_;
    std::string dir_;
    std::string ini_;
    Profile profile_;
};

TEST_F(ProfileTest, OpenCreatesMissingFileWithEmptyLoginKeys) {
    ASSERT_FALSE(platform::FileExists(ini_));
    ASSERT_TRUE(profile_.OpenIn(dir_));
    EXPECT_EQ(profile_.Path(), ini_);
    EXPECT_EQ(ReadRaw(), "[GENERAL]\r\nuser=\r\npassword=\r\n");
    // The port is not among the keys that opening creates, so the caller's default applies.
    EXPECT_EQ(profile_.GetInt("GENERAL", "serverport", 2000), 2000);
    // A key that is present but empty wins over the default "x".
    EXPECT_EQ(profile_.GetString("GENERAL", "user", "x"), "");
    EXPECT_EQ(profile_.GetString("GENERAL", "password", "x"), "");
    EXPECT_TRUE(profile_.SectionExists("GENERAL"));
}

TEST_F(ProfileTest, OpenLeavesAnExistingGeneralSectionAlone) {
    // Spelled in lower case and beyond the first 1024 bytes of section names:
    // still the same section, so the administration password must survive.
    std::string text;
    // The names are 33 or 34 characters long. With a NUL each they take 10 * 34 + 30 * 35 = 1390
    // bytes, so [general] lies beyond a 1024-byte name list and a check based on that list would
    // miss it.
    for (int i = 0; i < 40; ++i) {
        text += "[STATION_WITH_A_RATHER_LONG_NAME_" + std::to_string(i) + "]\n";
    }
    text += "[general]\nuser=admin\npassword=secret\n";
    WriteRaw(text);
    ASSERT_TRUE(profile_.OpenIn(dir_));
    EXPECT_EQ(profile_.GetString("GENERAL", "user"), "admin");
    EXPECT_EQ(profile_.GetString("GENERAL", "password"), "secret");
    // Even the bare "\n" line ends must remain, which shows that opening did not rewrite the file.
    EXPECT_EQ(ReadRaw(), text);
}

TEST_F(ProfileTest, OpenNamedProfileCreatesStatisticSectionOnlyWhenMissing) {
    Profile stats;
    // The second argument chooses the file name, and with it comes a different starting section
    // from that of Tovak.ini.
    ASSERT_TRUE(stats.OpenIn(dir_, "SearchRes"));
    const std::string path = platform::JoinPath(dir_, "SearchRes.ini");
    EXPECT_EQ(stats.Path(), path);
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFile(path, &text));
    EXPECT_EQ(text, "[#~GENERAL~#]\r\nstatistic=0\r\n");

    ASSERT_TRUE(stats.WriteInt(kStatisticsGeneralSection, "statistic", 42));
    // A second open must find the section and leave it alone; creating it again would put the 42
    // back to 0.
    Profile again;
    ASSERT_TRUE(again.OpenIn(dir_, "SearchRes"));
    EXPECT_EQ(again.GetInt(kStatisticsGeneralSection, "statistic", -1), 42);
}

TEST_F(ProfileTest, WithoutProgramFolderReadsGiveDefaultsAndWritesFail) {
    EXPECT_FALSE(profile_.OpenIn(""));
    // A failed open still leaves a path: the empty folder, a separator and the file name.
    EXPECT_EQ(profile_.Path(), std::string(1, platform::PathSeparator()) + "Tovak.ini");
    EXPECT_EQ(profile_.GetInt("GENERAL", "serverport", 2000), 2000);
    EXPECT_FALSE(profile_.WriteString("GENERAL", "user", "a"));
    // The old entry proves that the list is cleared even when there is nothing to put in it.
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(profile_.GetSectionNames(&names), 0);
    EXPECT_TRUE(names.empty());
}

TEST_F(ProfileTest, MissingFolderReadsAsEmptyAndWriteFails) {
    Profile profile;
    // The folder is not created on demand, neither by the open nor by the later write.
    EXPECT_FALSE(profile.OpenIn(platform::JoinPath(dir_, "missing")));
    EXPECT_EQ(profile.GetString("GENERAL", "exts", ".*"), ".*");
    EXPECT_FALSE(profile.WriteString("GENERAL", "exts", ".txt"));
}

TEST_F(ProfileTest, GetStringWithNullOrEmptySectionOrKeyLeavesOutputUntouched) {
    // The line "=orphan" is there so that an empty key has something it could wrongly match.
    OpenWith("[GENERAL]\r\nuser=admin\r\n=orphan\r\n");
    const struct {
        const char* section;
        const char* key;
    } cases[] = {{nullptr, "user"}, {"GENERAL", nullptr}, {"", "user"}, {"GENERAL", ""}};
    for (const auto& c : cases) {
        std::string out = "unchanged";
        // A null or empty name gives 0 and does not even copy the default, unlike a key that is
        // merely missing, for which the default is stored in the output.
        EXPECT_EQ(profile_.GetString(&out, c.section, c.key, "default"), 0);
        EXPECT_EQ(out, "unchanged");
    }
}

TEST_F(ProfileTest, GetStringGivesValueOrDefaultLikeTheSystem) {
    OpenWith("[GENERAL]\r\nbare\r\nempty=\r\nexts=.doc\r\n");
    std::string out;
    // The result is the length of the text stored in the output: 4 for ".doc", 18 for the default
    // below.
    EXPECT_EQ(profile_.GetString(&out, "GENERAL", "exts", ".*"), 4);
    EXPECT_EQ(out, ".doc");
    EXPECT_EQ(profile_.GetString(&out, "GENERAL", "missing", "tovak notification"), 18);
    EXPECT_EQ(out, "tovak notification");
    // Without a default the output is emptied, so an earlier value cannot be mistaken for this
    // key's.
    EXPECT_EQ(profile_.GetString(&out, "GENERAL", "missing"), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(profile_.GetString("GENERAL", "missing", "12h   "), "12h");  // trailing blanks go
    EXPECT_EQ(profile_.GetString("GENERAL", "empty", "x"), "");
    EXPECT_EQ(profile_.GetString("GENERAL", "bare", "x"), "");  // a key without '='
    EXPECT_EQ(profile_.GetString("NOSECTION", "exts", ".*"), ".*");
}

TEST_F(ProfileTest, LongValuesAndDefaultsAreCutTo1023Characters) {
    ASSERT_TRUE(profile_.OpenIn(dir_));
    const std::string longer(2000, 'x');
    ASSERT_TRUE(profile_.WriteString("GENERAL", "dirs", longer.c_str()));
    std::string out;
    // The returned length is that of the cut text, not the 2000 characters written.
    EXPECT_EQ(profile_.GetString(&out, "GENERAL", "dirs"), 1023);
    EXPECT_EQ(out, std::string(1023, 'x'));
    // A default passes through the same limit as a stored value.
    EXPECT_EQ(profile_.GetString("GENERAL", "missing", longer.c_str()), std::string(1023, 'x'));
    // A UTF-8 character that would straddle the limit is left out whole.
    const std::string straddling = std::string(1022, 'a') + "\xC3\xA9" + "b";
    ASSERT_TRUE(profile_.WriteString("GENERAL", "dirs", straddling.c_str()));
    // The limit counts bytes. The two-byte character sits at offsets 1022 and 1023 and only the
    // first would fit, so both go and 1022 bytes remain.
    EXPECT_EQ(profile_.GetString("GENERAL", "dirs"), std::string(1022, 'a'));
}

TEST_F(ProfileTest, NamesMatchWithoutCaseAndBlanksAroundNamesAndValuesAreIgnored) {
    OpenWith("  [ Station\xC3\x84 ]  \n  Key One  =  some value  \n\tquoted = \"  a b  \"\n");
    // The file has the capital letter C3 84 and the caller asks with the small one, C3 A4, so case
    // folding must reach beyond ASCII.
    EXPECT_EQ(profile_.GetString("station\xC3\xA4", "KEY ONE"), "some value");
    // Blanks around the names that a caller passes are dropped as well, not only those in the
    // file.
    EXPECT_EQ(profile_.GetString(" STATION\xC3\x84 ", " key one "), "some value");
    // One pair of quotes is removed after trimming, and the blanks inside it stay.
    EXPECT_EQ(profile_.GetString("station\xC3\xA4", "quoted"), "  a b  ");
    std::vector<std::string> names;
    ASSERT_EQ(profile_.GetSectionNames(&names), 1);
    // The list gives the name trimmed but in the file's own spelling, not folded.
    EXPECT_EQ(names[0], "Station\xC3\x84");
}

TEST_F(ProfileTest, WrittenValuesReadBackAsWritten) {
    ASSERT_TRUE(profile_.OpenIn(dir_));
    // Reading trims blanks and strips a pair of quotes, so padded and quoted values survive only
    // if the writer stores them in a form that makes up for this. In the last row "\r\n" and "\n"
    // each turn into one blank.
    const struct {
        const char* written;
        const char* read;
    } cases[] = {
        {"plain", "plain"},
        {"  padded  ", "  padded  "},
        {"\"quoted\"", "\"quoted\""},
        {"'single'", "'single'"},
        {"a=b;c", "a=b;c"},
        {"", ""},
        // A value is one line: a line break cannot start a key or section.
        {"a@b.c\r\n[EVIL]\npassword=", "a@b.c [EVIL] password="},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(profile_.WriteString("GENERAL", "value", c.written)) << c.written;
        EXPECT_EQ(profile_.GetString("GENERAL", "value"), c.read) << c.written;
    }
    EXPECT_FALSE(profile_.SectionExists("EVIL"));
}

TEST_F(ProfileTest, NamesThatWouldChangeTheFilesStructureAreRefused) {
    ASSERT_TRUE(profile_.OpenIn(dir_));
    // Taken after the open, so the comparison at the end covers just the refused writes.
    const std::string before = ReadRaw();
    // Written as it is, this would be read back as key "a" with the value "b=1". The next names
    // would pass for a section header and a comment. A line break in a name is refused, whereas
    // one in a value becomes a blank.
    EXPECT_FALSE(profile_.WriteString("GENERAL", "a=b", "1"));
    EXPECT_FALSE(profile_.WriteString("GENERAL", "[x]", "1"));
    EXPECT_FALSE(profile_.WriteString("GENERAL", ";x", "1"));
    EXPECT_FALSE(profile_.WriteString("GENERAL", "a\r\nb", "1"));
    EXPECT_FALSE(profile_.WriteString("GEN\nERAL", "a", "1"));
    EXPECT_FALSE(profile_.WriteString("", "a", "1"));
    EXPECT_FALSE(profile_.WriteString(nullptr, "a", "1"));
    EXPECT_EQ(ReadRaw(), before);
}

TEST_F(ProfileTest, DuplicateSectionsAndKeysFirstOneCounts) {
    OpenWith("[GENERAL]\nlogscan=1\nlogscan=0\n[STATION1]\nuser=first\n[station1]\nuser=second\n"
             "extra=only here\n");
    EXPECT_EQ(profile_.GetInt("GENERAL", "logscan", 7), 1);
    EXPECT_EQ(profile_.GetString("STATION1", "user"), "first");
    // Copies of a section are not merged: a key found only in the second copy counts as absent.
    EXPECT_EQ(profile_.GetString("STATION1", "extra", "absent"), "absent");
    std::vector<std::string> names;
    // The two spellings of STATION1 count as one name, so the list holds GENERAL and STATION1.
    EXPECT_EQ(profile_.GetSectionNames(&names), 2);
    // The section data leaves out the second logscan too, in line with what GetInt reads.
    EXPECT_EQ(profile_.GetSection("GENERAL"), SectionData({"logscan=1"}));

    // The write must land in the first copy, since that is the one reads use.
    ASSERT_TRUE(profile_.WriteString("STATION1", "user", "changed"));
    EXPECT_EQ(profile_.GetString("STATION1", "user"), "changed");
    // Deleting a key removes every copy of it, so no older one shows through.
    ASSERT_TRUE(profile_.WriteString("GENERAL", "logscan", nullptr));
    EXPECT_EQ(profile_.GetInt("GENERAL", "logscan", 7), 7);
    // Deleting a section removes every copy of it.
    ASSERT_TRUE(profile_.DeleteSection("Station1"));
    // Had only the first copy gone, the second would now count and "only here" would appear.
    EXPECT_EQ(profile_.GetString("STATION1", "extra", "absent"), "absent");
    EXPECT_EQ(profile_.GetSectionNames(&names), 1);
}

TEST_F(ProfileTest, GetIntReadsLikeTheSystemIntegerReader) {
    // Digits are read after an optional sign up to the first other character, so "0x10" gives 0
    // and "12abc" gives 12. 4294967297 is 2^32 + 1 and wraps to 1. Text without digits gives 0,
    // but an empty value gives the default, unlike in GetString.
    const struct {
        const char* stored;
        int expected;
    } cases[] = {
        {"42", 42},   {"-17", -17}, {"+5", 5},   {"12abc", 12},     {"abc", 0},
        {"-", 0},     {"0x10", 0},  {"\"8\"", 8}, {"4294967297", 1}, {"", 99},
    };
    ASSERT_TRUE(profile_.OpenIn(dir_));
    for (const auto& c : cases) {
        // The file is replaced on each turn without reopening, so a value kept from the previous
        // turn would fail the check.
        WriteRaw(std::string("[GENERAL]\r\nport = ") + c.stored + "\r\n");
        EXPECT_EQ(profile_.GetInt("GENERAL", "port", 99), c.expected) << c.stored;
    }
    EXPECT_EQ(profile_.GetInt("GENERAL", "absent", 2000), 2000);
    EXPECT_EQ(profile_.GetInt("GENERAL", "", 3), 3);
    EXPECT_EQ(profile_.GetInt(nullptr, "port", 3), 3);
}

TEST_F(ProfileTest, WriteIntStoresSignedDecimalText) {
    ASSERT_TRUE(profile_.OpenIn(dir_));
    // Blanks, commas and parentheses are allowed inside a key; only characters that would change
    // the file's structure are refused.
    ASSERT_TRUE(profile_.WriteInt("GENERAL", "index files cache (Mb, recommend 0, 1 or 2)", -1));
    ASSERT_TRUE(profile_.WriteInt("GENERAL", "serverport", 8080));
    // New keys go to the end of the section in the order of writing, after the two login keys from
    // the open.
    EXPECT_EQ(ReadRaw(),
              "[GENERAL]\r\nuser=\r\npassword=\r\n"
              "index files cache (Mb, recommend 0, 1 or 2)=-1\r\nserverport=8080\r\n");
    EXPECT_EQ(profile_.GetInt("GENERAL", "INDEX FILES CACHE (MB, RECOMMEND 0, 1 OR 2)", 0), -1);
}

TEST_F(ProfileTest, NullValueDeletesKeyAndNullKeyDeletesSection) {
    OpenWith("[GENERAL]\r\nuser=a\r\nexts=.txt\r\n[STATION1]\r\ndirs=C:\\\r\n");
    // Writes find names without regard to case, as reads do; a case-sensitive delete would leave
    // ".txt" in place.
    ASSERT_TRUE(profile_.WriteString("general", "EXTS", nullptr));
    EXPECT_EQ(profile_.GetString("GENERAL", "exts", ".*"), ".*");
    EXPECT_EQ(profile_.GetString("GENERAL", "user"), "a");
    ASSERT_TRUE(profile_.WriteString("STATION1", nullptr, nullptr));
    EXPECT_FALSE(profile_.SectionExists("STATION1"));
    // The header goes together with its keys, and the neighbouring section keeps its bytes.
    EXPECT_EQ(ReadRaw(), "[GENERAL]\r\nuser=a\r\n");
    // Deleting what is not there succeeds and changes nothing.
    EXPECT_TRUE(profile_.WriteString("GENERAL", "absent", nullptr));
    EXPECT_TRUE(profile_.DeleteSection("ABSENT"));
    EXPECT_EQ(ReadRaw(), "[GENERAL]\r\nuser=a\r\n");
}

TEST_F(ProfileTest, SectionExistsComparesWithCase) {
    OpenWith("[GENERAL]\r\nuser=admin\r\n");
    EXPECT_TRUE(profile_.SectionExists("GENERAL"));
    // Stricter than the getters: the same spelling finds the key below but not the section here,
    // so callers must pass the name as the file has it.
    EXPECT_FALSE(profile_.SectionExists("general"));
    EXPECT_FALSE(profile_.SectionExists(nullptr));
    EXPECT_EQ(profile_.GetString("general", "user"), "admin");
}

TEST_F(ProfileTest, SectionNamesStopAtTheFirst1024BytesOfTheNameList) {
    // 40-character names take 41 bytes each in the list; with the list's final
    // NUL, 24 of them fit in 1024 bytes and the 25th does not.
    std::string text;
    std::vector<std::string> written;
    for (int i = 0; i < 30; ++i) {
        // Counting from 100 keeps the number at three digits, so that padding to 40 characters
        // gives names that differ only there.
        std::string name = "STATION_" + std::to_string(100 + i);
        name += std::string(40 - name.size(), 'X');
        written.push_back(name);
        text += "[" + name + "]\nuser=u" + std::to_string(i) + "\n";
    }
    OpenWith(text);
    std::vector<std::string> names;
    // 24 names take 24 * 41 + 1 = 985 bytes; a 25th would make 1026. A name that does not fit is
    // left out whole.
    ASSERT_EQ(profile_.GetSectionNames(&names), 24);
    EXPECT_EQ(names, std::vector<std::string>(written.begin(), written.begin() + 24));
    EXPECT_EQ(Profile::SectionNameAt(names, 23), written[23]);
    // An index past the end gives an empty string, so callers need no bounds check of their own.
    EXPECT_EQ(Profile::SectionNameAt(names, 24), "");
    EXPECT_TRUE(profile_.SectionExists(written[23].c_str()));
    // SectionExists is bound by the same limit as the list: the 25th section is in the file, yet
    // it is reported as missing.
    EXPECT_FALSE(profile_.SectionExists(written[24].c_str()));
    // The keys of a section beyond the list are still read.
    EXPECT_EQ(profile_.GetString(written[29].c_str(), "user"), "u29");
}

TEST_F(ProfileTest, SectionNamesAreCutTo99CharactersAndLimitedTo260) {
    const std::string long_name(150, 'L');
    OpenWith("[" + long_name + "]\r\n");
    std::vector<std::string> names;
    ASSERT_EQ(profile_.GetSectionNames(&names), 1);
    EXPECT_EQ(names[0], std::string(99, 'L'));
    // The cut affects only the names handed out; asking with the full 150 characters still finds
    // the section.
    EXPECT_TRUE(profile_.SectionExists(long_name.c_str()));

    // 300 names of two characters: 3 bytes each, so the 260-entry table fills
    // up before the 1024 bytes do.
    std::string text;
    const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < 300; ++i) {
        // Two base-36 digits keep the names distinct: 259 = 7 * 36 + 7 gives "77".
        text += std::string("[") + digits[i / 36] + digits[i % 36] + "]\r\n";
    }
    WriteRaw(text);
    // 260 names need only 260 * 3 + 1 = 781 bytes, and all 300 would need 901, so it is the entry
    // limit that stops the list.
    ASSERT_EQ(profile_.GetSectionNames(&names), 260);
    EXPECT_EQ(names[259], std::string() + digits[259 / 36] + digits[259 % 36]);
}

TEST_F(ProfileTest, GetSectionGivesWholeEntriesWithinFourKilobytes) {
    OpenWith("[STATION1]\r\n; a comment\r\ndirs = C:\\docs \r\n\r\nbare\r\npolicy=all\r\n");
    // Comments and empty lines are left out, blanks around the key and value go, and a key without
    // '=' stays as a bare entry.
    EXPECT_EQ(profile_.GetSection("station1"),
              SectionData({"dirs=C:\\docs", "bare", "policy=all"}));
    // A missing section gives one NUL, not an empty string, so a loop that runs to the empty entry
    // still ends.
    EXPECT_EQ(profile_.GetSection("ABSENT"), SectionData({}));

    // 100 entries of 49 characters: 81 whole ones fit with the final NUL.
    std::string text = "[BIG]\r\n";
    for (int i = 0; i < 100; ++i) {
        std::string key = "k" + std::to_string(100 + i);
        // "k100=" is 5 characters and 44 letters follow, which makes 49, or 50 bytes with the
        // entry's NUL.
        text += key + "=" + std::string(49 - key.size() - 1, 'v') + "\r\n";
    }
    WriteRaw(text);
    const std::string data = profile_.GetSection("BIG");
    EXPECT_LE(data.size(), Profile::kSectionBufferSize);
    // 81 entries and the final NUL take 4051 bytes; 82 would take 4101, more than 4096.
    EXPECT_EQ(data.size(), 81u * 50u + 1u);
    // The first NUL ends the last entry and the second ends the list, so both survive the cut.
    EXPECT_EQ(data.substr(data.size() - 2), std::string("\0\0", 2));
    // Entry 80, counted from 0, starts at byte 4000 and is k180, so nothing was skipped or
    // shortened before it.
    EXPECT_EQ(data.substr(80 * 50, 5), "k180=");
}

TEST_F(ProfileTest, WriteSectionReplacesTheWholeSection) {
    OpenWith("[GENERAL]\r\nuser=a\r\n[STATION1]\r\ndirs=C:\\\r\nold=1\r\n\r\n; next\r\n"
             "[OTHER]\r\nx=1\r\n[station1]\r\nstale=1\r\n");
    // The new entries take the place of the first copy's keys, and the later [station1] copy
    // disappears. The empty line and the comment after the old keys stay, and "policy = all " is
    // stored without its blanks.
    ASSERT_TRUE(profile_.WriteSection("STATION1", SectionData({"dirs=D:\\", "policy = all "})));
    EXPECT_EQ(ReadRaw(),
              "[GENERAL]\r\nuser=a\r\n[STATION1]\r\ndirs=D:\\\r\npolicy=all\r\n\r\n; next\r\n"
              "[OTHER]\r\nx=1\r\n");
    // The explicit length keeps the NUL in the string. The closing empty string is missing here,
    // and the data is still accepted.
    ASSERT_TRUE(profile_.WriteSection("NEW", std::string("a=1\0", 4)));
    EXPECT_EQ(profile_.GetString("NEW", "a"), "1");
    // One refused key fails the whole call before anything is replaced, so a=1 is still there
    // afterwards.
    EXPECT_FALSE(profile_.WriteSection("NEW", SectionData({"[x]=1"})));
    EXPECT_EQ(profile_.GetString("NEW", "a"), "1");
}

TEST_F(ProfileTest, WriteSectionDoesNotOpenTheFileByItself) {
    Profile unopened;
    EXPECT_FALSE(unopened.WriteSection("GENERAL", SectionData({"user=a"})));
    // The failed call must not set a path either, or later calls would act on a file that nobody
    // opened.
    EXPECT_TRUE(unopened.Path().empty());
}

TEST_F(ProfileTest, PasswordsAreStoredProtectedAndReadBackPlain) {
    ASSERT_TRUE(profile_.OpenIn(dir_));
    // The keys show that a password key is recognised in mixed case and also when the word is only
    // the end of a longer name.
    const struct {
        const char* section;
        const char* key;
        const char* plain;
    } cases[] = {
        {"STATION1", "PassWord", "station pass"},
        {"GENERAL", "mail_password", "smtp-\xC3\xA9"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(profile_.WriteString(c.section, c.key, c.plain)) << c.key;
        EXPECT_EQ(profile_.GetString(c.section, c.key), c.plain) << c.key;
        const std::string stored = IniValueOf(c.section, c.key);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(stored.rfind(Profile::kProtectedMark, 0), 0u) << stored;
        // Searches the whole file, so a clear copy under another key would be caught as well.
        EXPECT_EQ(ReadRaw().find(c.plain), std::string::npos) << c.key;
        // GetSection hands the stored form on unchanged.
        const std::string section = profile_.GetSection(c.section);
        EXPECT_NE(section.find(stored), std::string::npos);
    }
    // Other keys stay plain; an empty password stays empty.
    ASSERT_TRUE(profile_.WriteString("GENERAL", "user", "admin"));
    ASSERT_TRUE(profile_.WriteString("GENERAL", "password", ""));
    EXPECT_EQ(IniValueOf("GENERAL", "user"), "admin");
    // The empty value is stored without the mark, the same form that opening gives the login key.
    EXPECT_EQ(IniValueOf("GENERAL", "password"), "");
}

TEST_F(ProfileTest, PasswordsWithoutAValidProtectedFormAreGivenUnchanged) {
    std::string bytes;
    ASSERT_TRUE(platform::ProtectSecret("hidden", &bytes));
    const std::string genuine = Hex(bytes);
    std::string tampered = genuine;
    // The last digit always changes and stays a hex digit, so the value still decodes and must be
    // rejected by its content.
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    const std::string mark = Profile::kProtectedMark;
    // In turn: no mark, the mark alone, characters that are not hex, an odd number of digits,
    // bytes that are no protected secret, and an altered secret.
    const std::string cases[] = {
        "typed by hand",      mark,        mark + "zz", mark + "0",
        mark + "00112233",    mark + tampered,
    };
    ASSERT_TRUE(profile_.OpenIn(dir_));
    for (const std::string& stored : cases) {
        WriteRaw("[GENERAL]\r\npassword=" + stored + "\r\n");
        // A value that cannot be unprotected comes back as stored, mark included, and not as an
        // empty string or the default.
        EXPECT_EQ(profile_.GetString("GENERAL", "password"), stored);
    }
    WriteRaw("[GENERAL]\r\npassword=" + mark + genuine + "\r\n");
    // The unaltered bytes do open, so the failures above come from the values and not from the key
    // or the format.
    EXPECT_EQ(profile_.GetString("GENERAL", "password"), "hidden");
    // A marked value is only recognised for password keys.
    WriteRaw("[GENERAL]\r\nuser=" + mark + genuine + "\r\n");
    EXPECT_EQ(profile_.GetString("GENERAL", "user"), mark + genuine);
}

TEST_F(ProfileTest, WriteSectionProtectsPlainPasswordsAndKeepsProtectedOnes) {
    ASSERT_TRUE(profile_.OpenIn(dir_));
    ASSERT_TRUE(profile_.WriteString("STATION1", "password", "first"));
    const std::string protected_form = IniValueOf("STATION1", "password");

    // The GetSection form written back keeps the stored protected value.
    ASSERT_TRUE(profile_.WriteSection("STATION2", profile_.GetSection("STATION1")));
    // Protecting the marked text a second time would change the stored value, and reading it would
    // give the marked form instead of "first".
    EXPECT_EQ(IniValueOf("STATION2", "password"), protected_form);
    EXPECT_EQ(profile_.GetString("STATION2", "password"), "first");

    // A plain password handed to WriteSection does not reach the file in clear.
    ASSERT_TRUE(profile_.WriteSection("STATION3", SectionData({"user=u", "password=plain-pw"})));
    EXPECT_EQ(ReadRaw().find("plain-pw"), std::string::npos);
    EXPECT_EQ(profile_.GetString("STATION3", "password"), "plain-pw");
}

TEST_F(ProfileTest, FileIsWrittenWithCrLfAndKeepsCommentsAndLayout) {
    OpenWith("; Tovak settings\n[GENERAL]\n; port of the web server\nserverport = 2000\n\n"
             "[STATION1]\ndirs=C:\\\n; end\n");
    // Writing the value it already has changes nothing at all.
    ASSERT_TRUE(profile_.WriteString("GENERAL", "serverport", "2000"));
    // A real write turns the line ends into CR LF, so the lack of any '\r' proves that the file
    // was not rewritten.
    EXPECT_EQ(ReadRaw().find('\r'), std::string::npos);

    ASSERT_TRUE(profile_.WriteString("GENERAL", "logscan", "0"));
    ASSERT_TRUE(profile_.WriteString("STATION1", "dirs", "D:\\"));
    ASSERT_TRUE(profile_.WriteString("STATION2", "user", "u"));
    // The spacing of the untouched serverport line stays. The new key goes after the section's
    // last entry but before the empty line, and the new section goes to the end of the file.
    EXPECT_EQ(ReadRaw(),
              "; Tovak settings\r\n[GENERAL]\r\n; port of the web server\r\nserverport = 2000\r\n"
              "logscan=0\r\n\r\n[STATION1]\r\ndirs=D:\\\r\n; end\r\n[STATION2]\r\nuser=u\r\n");
    EXPECT_EQ(profile_.GetInt("GENERAL", "serverport", 0), 2000);
}

TEST_F(ProfileTest, NoTemporaryFileIsLeftBehind) {
    ASSERT_TRUE(profile_.OpenIn(dir_));
    ASSERT_TRUE(profile_.WriteString("GENERAL", "user", "a"));
    // Covers both kinds of write: the one that creates the file in OpenIn and the one that changes
    // it.
    EXPECT_FALSE(platform::FileExists(ini_ + ".tmp"));
}

TEST_F(ProfileTest, WritesFromTwoProcessesAndTwoThreadsAtOnceAreAllKept) {
    const std::string helper = testing::IniWriterProgram();
    ASSERT_FALSE(helper.empty()) << "tovak-ini-writer not built";
    ASSERT_TRUE(profile_.OpenIn(dir_));
    constexpr int kWrites = 200;

    platform::Process child;
    // The arguments are the folder, the prefix of the keys and their number; the child is expected
    // to store child0 = v0 and so on, like the loops below.
    ASSERT_TRUE(child.Start(helper, {dir_, "child", std::to_string(kWrites)}));
    // Start writing once the other process is writing too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Ends when the first key shows up, the child has gone or the time is over, so a child that
    // fails to start cannot hang the test.
    while (profile_.GetString("GENERAL", "child0").empty() && child.Running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    // Read again because the loop may have ended for another reason than the key's arrival.
    ASSERT_EQ(profile_.GetString("GENERAL", "child0"), "v0") << "the writer process did not start";

    bool thread_ok = true;
    std::thread other([&] {
        // The thread has its own Profile on the same file, so keeping the writes apart cannot
        // depend on sharing one object.
        Profile second;
        second.OpenIn(dir_);
        for (int i = 0; i < kWrites; ++i) {
            const std::string key = "thread" + std::to_string(i);
            const std::string value = "v" + std::to_string(i);
            // The call stands left of && so that it runs even after an earlier failure; the other
            // way round, one failure would skip the remaining writes.
            thread_ok = second.WriteString("GENERAL", key.c_str(), value.c_str()) && thread_ok;
        }
    });
    for (int i = 0; i < kWrites; ++i) {
        const std::string key = "main" + std::to_string(i);
        const std::string value = "v" + std::to_string(i);
        ASSERT_TRUE(profile_.WriteString("GENERAL", key.c_str(), value.c_str()));
    }
    // Only after the join may thread_ok be read here, since the thread changes it without a lock.
    other.join();
    EXPECT_TRUE(thread_ok);
    // Starts at a value that the check for 0 rejects, so an exit code that was never filled in
    // cannot pass.
    uint32_t exit_code = 99;
    ASSERT_TRUE(child.Wait(120000, &exit_code));
    EXPECT_EQ(exit_code, 0u);

    IniDocument document;
    // Read once, after the thread and the child have ended, so the document holds the final state.
    ASSERT_TRUE(IniFile(ini_).Read(&document));
    int missing = 0;
    for (const char* prefix : {"child", "thread", "main"}) {
        for (int i = 0; i < kWrites; ++i) {
            const auto value = document.FindValue("GENERAL", prefix + std::to_string(i));
            // If two writers started from the same content, the later one would drop the other's
            // key. Such a loss, or a wrong value, is counted over the 600 keys and reported as one
            // number.
            if (!value || *value != "v" + std::to_string(i)) ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
    // The login key from the open must also outlast the writes; the optional tells an empty value
    // from a missing key.
    EXPECT_EQ(document.FindValue("GENERAL", "user"), std::optional<std::string>(""));
}

}  // namespace
}  // namespace tovak
