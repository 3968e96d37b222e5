#include "http/request_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tovak {
namespace {

// Feeds `bytes` from `*fed` in reads of at most `segment` bytes until the
// reader stops asking for more; returns its state (kNeedMore when the bytes
// ran out).
RequestReader::State Feed(RequestReader* reader, const std::string& bytes, size_t segment, size_t* fed) {
    RequestReader::State state = reader->Parse();
    while (state == RequestReader::State::kNeedMore && *fed < bytes.size()) {
        const size_t count = std::min({segment, reader->ReadSize(), bytes.size() - *fed});
        std::memcpy(reader->ReadPosition(), bytes.data() + *fed, count);
        reader->Received(count);
        *fed += count;
        state = reader->Parse();
    }
    return state;
}

TEST(RequestReader, ContentLengthIsTheNumberAfterTheColonWithOrWithoutBlanks) {
    const std::string body = "mask=%C3%A9t%C3%A9&p=";  // 21 bytes
    struct Case {
        const char* line;
        RequestReader::State state;
        size_t body_length;
    } cases[] = {
        {"Content-Length: 21", RequestReader::State::kComplete, 21},
        {"Content-Length:21", RequestReader::State::kComplete, 21},  // not "1"
        {"content-length:\t 21 ", RequestReader::State::kComplete, 21},
        {"Content-Length: 021", RequestReader::State::kComplete, 21},
        {"Content-Length: 0", RequestReader::State::kComplete, 0},
        {"Content-Length:x21", RequestReader::State::kBadContentLength, 0},  // not "21"
        {"Content-Length: -1", RequestReader::State::kBadContentLength, 0},
        {"Content-Length: 2 1", RequestReader::State::kBadContentLength, 0},
        {"Content-Length:", RequestReader::State::kBadContentLength, 0},
        {"Content-Length : 21", RequestReader::State::kBadContentLength, 0},
        {"Content-Length: 21\r\nContent-Length: 21", RequestReader::State::kComplete, 21},
        {"Content-Length: 21\r\nContent-length: 20", RequestReader::State::kBadContentLength, 0},
        {"Content-Length: 21\r\nContent-Length: x", RequestReader::State::kBadContentLength, 0},
        {"Transfer-Encoding: chunked", RequestReader::State::kTransferEncoding, 0},
        {"Content-Length: 21\r\nTransfer-Encoding: gzip", RequestReader::State::kTransferEncoding, 0},
        {"Content-Length: 99999999999999999999999", RequestReader::State::kTooLarge, 0},
    };
    for (const Case& c : cases) {
        for (size_t segment : {size_t{1}, size_t{7}, size_t{4096}}) {
            SCOPED_TRACE(std::string(c.line) + " in segments of " + std::to_string(segment));
            RequestReader reader(RequestReader::kBufferSize);
            const std::string head = std::string("POST /search.html HTTP/1.1\r\n") + c.line + "\r\n\r\n";
            const std::string stream = head + body + "GET / HTTP/1.1\r\n\r\n";
            size_t fed = 0;
            ASSERT_EQ(Feed(&reader, stream, segment, &fed), c.state);
            if (c.state != RequestReader::State::kComplete) continue;
            ASSERT_TRUE(reader.Request().body.has_value());
            EXPECT_EQ(*reader.Request().body, body.substr(0, c.body_length));
            // The next request starts right after the body.
            reader.NextRequest();
            if (c.body_length == body.size()) {
                ASSERT_EQ(Feed(&reader, stream, segment, &fed), RequestReader::State::kComplete);
                EXPECT_EQ(reader.Request().lines.at(0), "GET / HTTP/1.1");
            }
        }
    }
}

TEST(DocumentNameForLog, DropsTheQueryOfTheLogInPageAndOfAnyPasswordField) {
    const struct {
        const char* name;
        const char* logged;
    } cases[] = {
        {"sadmin.html?user_name=admin&user_pass=secret", "sadmin.html"},
        {"sadmin.html?x=1", "sadmin.html"},
        {"f_general.html?logpassword=secret", "f_general.html"},
        {"f_mailserver.html?a=1&PassWord=secret", "f_mailserver.html"},
        {"f_station.html?station=x&%70ass=secret", "f_station.html"},
        {"search.html?mask=passport", "search.html?mask=passport"},  // a value is no field name
        {"f_logs.html?log_num=2", "f_logs.html?log_num=2"},
        {"index.html", "index.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(DocumentNameForLog(c.name), c.logged) << c.name;
}

}  // namespace
}  // namespace tovak
