#include "http/text_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovak {
namespace {

std::vector<size_t> ChunkSizes(const TextBuffer& buffer) {
    std::vector<size_t> sizes;
    for (const TextBuffer::Chunk* c = &buffer.First(); c != nullptr; c = c->Next()) {
        sizes.push_back(c->Used());
    }
    return sizes;
}

std::string Joined(const TextBuffer& buffer) {
    std::string all;
    for (const TextBuffer::Chunk* c = &buffer.First(); c != nullptr; c = c->Next()) {
        all += c->Data();
        EXPECT_EQ(c->Data().data()[c->Used()], '\0');  // every chunk's data ends in a NUL
    }
    return all;
}

std::string Pattern(size_t n) {
    std::string text(n, '\0');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

TEST(TextBuffer, ChunksHoldAtMost10239Bytes) {
    struct Case {
        std::vector<size_t> appends;
        std::vector<size_t> chunks;
    } cases[] = {
        {{}, {0}},
        {{10239}, {10239}},
        {{10240}, {10239, 1}},
        {{10238, 1}, {10239}},
        {{10238, 2}, {10239, 1}},
        {{10239, 0, 1}, {10239, 1}},
        {{5000, 5000, 5000, 5000, 5000}, {10239, 10239, 4522}},
        {{30717}, {10239, 10239, 10239}},
        {{30718}, {10239, 10239, 10239, 1}},
    };
    for (const Case& c : cases) {
        TextBuffer buffer;
        std::string expected;
        for (size_t n : c.appends) {
            std::string piece = Pattern(n);
            EXPECT_TRUE(buffer.Append(piece));
            expected += piece;
        }
        EXPECT_EQ(ChunkSizes(buffer), c.chunks);
        EXPECT_EQ(buffer.TotalLength(), expected.size());
        EXPECT_EQ(Joined(buffer), expected);
    }
}

TEST(TextBuffer, AppendBytesKeepsNulBytesAndClearEmptiesTheChain) {
    TextBuffer buffer;
    const char bytes[] = {'G', 'I', 'F', '\0', '8'};
    buffer.AppendBytes(bytes, sizeof bytes);
    buffer.Append(Pattern(20000));
    EXPECT_EQ(buffer.TotalLength(), 20005u);
    EXPECT_EQ(Joined(buffer).substr(0, 5), std::string(bytes, 5));

    buffer.Clear();
    EXPECT_EQ(ChunkSizes(buffer), std::vector<size_t>{0});
    EXPECT_EQ(buffer.TotalLength(), 0u);
    buffer.Append("again");
    EXPECT_EQ(Joined(buffer), "again");
}

}  // namespace
}  // namespace tovak
