// The images the program carries: present under their identifiers, real
// GIF (or icon) files of the sizes the pages use, and served unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "base/logs.h"
#include "http/http_documents.h"
#include "platform/file.h"
#include "platform/resources.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

std::string Resource(uint16_t id) {
    platform::ResourceBytes bytes;
    uint32_t error = 0;
    if (platform::FindProgramResource(kBinaryStreamResourceType, id, &bytes, &error) !=
        platform::ResourceFailure::kNone) {
        ADD_FAILURE() << "resource " << id << " missing, error " << error;
        return {};
    }
    return std::string(reinterpret_cast<const char*>(bytes.data), bytes.size);
}

unsigned Le16(const std::string& data, size_t at) {
    return static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8;
}

// Width and height from a GIF's logical screen descriptor.
std::pair<unsigned, unsigned> GifSize(const std::string& data) {
    EXPECT_GE(data.size(), 13u);
    if (data.size() < 13) return {0, 0};
    EXPECT_TRUE(data.compare(0, 6, "GIF89a") == 0 || data.compare(0, 6, "GIF87a") == 0);
    EXPECT_EQ(static_cast<unsigned char>(data.back()), 0x3Bu);  // the trailer
    return {Le16(data, 6), Le16(data, 8)};
}

TEST(ProgramResources, ImagesHaveTheSizesThePagesUse) {
    struct Case {
        const char* name;
        unsigned width;
        unsigned height;
    } cases[] = {
        {"search.gif", 60, 21},          {"arrowdown.gif", 9, 6},
        {"arrowup.gif", 9, 6},           {"tovak1.gif", 330, 51},
        {"morvane_logo1.gif", 39, 32},   {"Screenshot1.gif", 480, 300},
        {"Screenshot2.gif", 480, 300},   {"Screenshot3.gif", 480, 300},
        {"Screenshot4.gif", 480, 300},   {"Screenshot5.gif", 480, 300},
        {"Screenshot6.gif", 480, 300},
    };
    std::set<std::string> distinct;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int id = ImageResourceId(c.name);
        ASSERT_GT(id, 0);
        std::string data = Resource(static_cast<uint16_t>(id));
        EXPECT_EQ(GifSize(data), std::make_pair(c.width, c.height));
        distinct.insert(data);
    }
    EXPECT_EQ(distinct.size(), std::size(cases));  // no two images are the same file
}

TEST(ProgramResources, IconHoldsA16And32PixelImage) {
    std::string icon = Resource(static_cast<uint16_t>(ImageResourceId("tovak.ico")));
    ASSERT_GE(icon.size(), 6u);
    EXPECT_EQ(Le16(icon, 0), 0u);  // reserved
    EXPECT_EQ(Le16(icon, 2), 1u);  // type: icon
    unsigned count = Le16(icon, 4);
    ASSERT_GE(icon.size(), 6u + 16u * count);
    std::set<unsigned> sizes;
    for (unsigned i = 0; i < count; ++i) {
        unsigned width = static_cast<unsigned char>(icon[6 + 16 * i]);
        unsigned height = static_cast<unsigned char>(icon[6 + 16 * i + 1]);
        EXPECT_EQ(width, height);
        sizes.insert(width);
    }
    EXPECT_EQ(sizes, (std::set<unsigned>{16, 32}));
}

TEST(ProgramResources, UnknownIdentifierIsNotFound) {
    platform::ResourceBytes bytes;
    uint32_t error = 0;
    EXPECT_EQ(platform::FindProgramResource(kBinaryStreamResourceType, kAppletResourceId, &bytes,
                                            &error),
              platform::ResourceFailure::kNotFound);
    EXPECT_NE(error, 0u);
}

TEST(ImageDocument, SendsTheResourceBytesUnchanged) {
    RequestLines request{{"GET /img/tovak1.gif HTTP/1.1"}, {}};
    ImageDocument image(request, "tovak1.gif");
    image.BuildBody();
    std::string body;
    for (const TextBuffer::Chunk* c = &image.Body().First(); c; c = c->Next()) body += c->Data();
    EXPECT_EQ(body, Resource(105));
}

TEST(ImageDocument, UnknownImageGivesAnEmptyBodyAndAnErrorLogLine) {
    testing::TempFolder folder;
    ASSERT_TRUE(OpenLogs(folder.path()));
    RequestLines request{{"GET /img/other.gif HTTP/1.1"}, {}};
    ImageDocument image(request, "other.gif");
    image.BuildBody();
    CloseLogs();

    EXPECT_EQ(image.Body().TotalLength(), 0u);
    EXPECT_NE(image.WriteHeader("", false).find("Content-Length: 0\r\n"), std::string::npos);
    std::string log;
    ASSERT_TRUE(platform::ReadWholeFile(folder.file("error.log"), &log));
    EXPECT_NE(log.find(" : Server failed with image resource processing [other.gif]: "
                       "Could not to identify requested resource. \r\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace tovak
