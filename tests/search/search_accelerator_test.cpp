/*
 * Holds the in-memory index against the walks of the same database: for one search both must give
 * the same count and the same items in the same order. Generated items are written by a rebuild,
 * and the matches of the walk are turned into texts. The accelerator gives its pages as record
 * offsets, which are read back through the database and turned into texts the same way.
 */
#include "search/search_accelerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "database/file_database.h"
#include "database/order_walk.h"
#include "platform/text.h"
#include "tests/search/generated_network.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

using testing::TempFolder;

// The count is a threshold, not an exact size: it is checked before each station, so a station
// once begun is finished even past it. The tests therefore compare with the size of the vector and
// not with the count they asked for.
std::vector<FileItem> Generate(uint32_t seed, int count) {
    static const testing::NetworkShape kShape{{"ZETA", "ALPHA", "beta", "\xc3\x84RGER", "PC-07", "ALPHA"}, 12, 7, 4, 60};
    return testing::GenerateNetwork(seed, kShape, static_cast<size_t>(count));
}

// ASSERT_TRUE returns from the function it stands in, so the helper has to return void. The
// database object is gone when Build returns, before a test opens the folder for search.
void Build(const std::string& folder, std::vector<FileItem>& items) {
    FileDatabase db(folder);
    ASSERT_TRUE(db.OpenForRebuild(0));
    for (FileItem& item : items) ASSERT_TRUE(db.AddItem(item));
    ASSERT_TRUE(db.CommitRebuild());
}

// One text per item makes a mismatch readable, and equal vectors of texts mean equal items in
// equal order. It is called on items read from the database only: the generator sets folder and
// name but not path.
std::string Describe(const FileItem& item) {
    return std::string(TextOf(item.station)) + "|" + std::to_string(item.scanTime) + "|" +
           std::string(TextOf(item.path)) + "|" + std::to_string(item.size) + "|" +
           std::to_string(item.creationTime) + "|" + std::to_string(item.lastAccessTime) + "|" +
           std::to_string(item.lastWriteTime);
}

struct Choice {
    bool files;
    bool folders;
};
const char* const kMasks[] = {"", "same", "report .txt", ".txt; .doc", "~.txt", "\\\\alpha",
                              "\\dir3", "file?.dat", "r\xc3\xa9sum\xc3\xa9", "\"a b\"",
                              "\xd0\x9e\xd0\xa2\xd0\xa7", "t-\xd0\xbe",
                              // The filter words (sizes -2..6 and 5 GiB + 0..2, write
                              // times 700..704).
                              "size:>3", "size:>4gb .txt", "~size:5gb", "~size:2-5 same", "ext:txt|dat; size:<1", "~ext:txt \\alpha",
                              "modified:1601 ~size:>4", "~modified:1601; file?.dat size:0"};
const Choice kChoices[] = {{true, true}, {true, false}, {false, true}};

// Holds the accelerator against the designed walk: for every order,
// direction and station filter, and for every mask and files/folders choice,
// the count and pages of 7 items.
void ExpectSameAsTheWalks(const std::string& folder) {
    // The read has to span both the walks and the reads by offset. The inner block destroys the
    // database object and releases this function's hold on the accelerator before EndRead.
    FileDatabase::BeginRead();
    {
        FileDatabase db(folder);
        ASSERT_TRUE(db.OpenForSearch());
        std::shared_ptr<const SearchAccelerator> acc = AcceleratorFor(db);
        ASSERT_TRUE(acc);
        ResultCursor read_cursor;
        // Equal names, sizes and times are frequent in the generated items, so the comparison also
        // holds the order among ties, in both directions.
        for (int index = 0; index < 7; ++index) {
            for (bool ascending : {true, false}) {
                for (const std::string filter : {"", "ALPHA", "beta", "NOBODY"}) {
                    // The walk as the search page makes it.
                    std::vector<std::unique_ptr<FileItem>> walked;
                    // GetFirstItem and the GetNextItem calls after it share this cursor, so each
                    // walk gets a new one. The reads by offset use read_cursor and leave it alone.
                    ResultCursor cursor;
                    auto item = std::make_unique<FileItem>();
                    for (bool more = db.GetFirstItem(ascending, index, *item, cursor, filter); more;
                         more = db.GetNextItem(*item, cursor, filter)) {
                        // Keeps the expectation to the exact station, whatever else the walk may
                        // give. No generated station is called NOBODY, so that filter expects a
                        // count of 0 for each mask.
                        if (!filter.empty() && TextOf(item->station) != filter) continue;
                        walked.push_back(std::make_unique<FileItem>(*item));
                    }
                    // The walk is collected once per order, direction and station, and its items
                    // are then tested against each mask and choice without reading the database
                    // again.
                    for (const char* mask : kMasks) {
                        SearchQuery query;
                        const std::u16string mask_text = platform::Utf8ToWide(mask);
                        query.Compile(mask_text);
                        for (const Choice& choice : kChoices) {
                            SCOPED_TRACE("index " + std::to_string(index) + (ascending ? " asc" : " desc") +
                                         " station '" + filter + "' mask '" + mask + "' files " +
                                         std::to_string(choice.files) + " folders " + std::to_string(choice.folders));
                            std::vector<std::string> expected;
                            for (const auto& candidate : walked) {
                                if (Matches(query, *candidate, choice.files, choice.folders, mask_text))
                                    expected.push_back(Describe(*candidate));
                            }
                            const int64_t size = static_cast<int64_t>(expected.size());
                            // The first pages, one in the middle, the last
                            // (partial) one and the empty one after it.
                            for (int64_t first : {int64_t{0}, int64_t{7}, size / 14 * 7, size / 7 * 7, size}) {
                                // With 100 matches the pages begin at 0, 7, 49 (100 / 14 * 7), 98
                                // and 100. With fewer than 7 matches the start at 7 lies past the
                                // end and is left out, because expected.begin() + first must not
                                // go beyond end().
                                if (first > size) continue;
                                AcceleratedPage page;
                                ASSERT_TRUE(acc->Search(query, mask_text, index, ascending, filter,
                                                        choice.files, choice.folders, first, 7, &page));
                                // The count is that of all matches, not of the items on this page.
                                ASSERT_EQ(page.count, size);
                                std::vector<std::string> got;
                                for (int64_t offset : page.offsets) {
                                    FileItem read;
                                    ASSERT_TRUE(db.ReadItemAt(offset, read, read_cursor));
                                    got.push_back(Describe(read));
                                }
                                const auto from = expected.begin() + first;
                                // The last page is cut to what is left: 2 items at 98 of 100, and
                                // none at 100.
                                const std::vector<std::string> want(from, from + std::min<int64_t>(7, size - first));
                                ASSERT_EQ(got, want) << "page at " << first;
                            }
                        }
                    }
                }
            }
        }
    }
    FileDatabase::EndRead();
}

TEST(SearchAccelerator, GivesTheWalksCountsAndPagesForEveryOrderDirectionStationAndMask) {
    for (uint32_t seed : {7u, 2024u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempFolder temp;
        std::vector<FileItem> items = Generate(seed, 1500);
        Build(temp.path(), items);
        ExpectSameAsTheWalks(temp.path());
    }
}

TEST(SearchAccelerator, IsBuiltAgainForTheNextDatabaseAndRefusedBeyondItsMemoryLimit) {
    TempFolder temp;
    std::vector<FileItem> first = Generate(11, 600);
    Build(temp.path(), first);
    FileDatabase::BeginRead();
    {
        FileDatabase db(temp.path());
        ASSERT_TRUE(db.OpenForSearch());
        std::shared_ptr<const SearchAccelerator> acc = AcceleratorFor(db);
        ASSERT_TRUE(acc);
        EXPECT_EQ(acc->Records(), static_cast<int64_t>(first.size()));
        EXPECT_EQ(AcceleratorFor(db), acc);  // one per database generation
        // A refused build gives an empty pointer.
        EXPECT_FALSE(SearchAccelerator::Build(db, 1000));  // the caller walks instead
    }
    FileDatabase::EndRead();

    // The same folder is rebuilt with other items, so an accelerator kept from the first database
    // would show the wrong number of records below.
    std::vector<FileItem> second = Generate(12, 900);
    Build(temp.path(), second);
    FileDatabase::BeginRead();
    {
        FileDatabase db(temp.path());
        ASSERT_TRUE(db.OpenForSearch());
        std::shared_ptr<const SearchAccelerator> acc = AcceleratorFor(db);
        ASSERT_TRUE(acc);
        EXPECT_EQ(acc->Records(), static_cast<int64_t>(second.size()));
    }
    FileDatabase::EndRead();
    // The right number of records does not prove the right contents, so the full comparison runs
    // on the second database too. It begins a read of its own, after the one above has ended.
    ExpectSameAsTheWalks(temp.path());
}

}  // namespace
}  // namespace tovak
