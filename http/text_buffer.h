// The body of a response: a chain of chunks of 10240 bytes, each holding at
// most 10239 bytes so that its data is always followed by a NUL. The body is
// sent chunk by chunk straight from the chain.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace tovak {

class TextBuffer {
public:
    static constexpr size_t kChunkSize = 10240;
    static constexpr size_t kChunkCapacity = kChunkSize - 1;

    class Chunk {
    public:
        // The valid bytes of the chunk.
        std::string_view Data() const { return std::string_view(data_, used_); }
        size_t Used() const { return used_; }
        const Chunk* Next() const { return next_.get(); }

    private:
        friend class TextBuffer;
        char data_[kChunkSize] = {};
        size_t used_ = 0;
        std::unique_ptr<Chunk> next_;
    };

    TextBuffer() = default;
    ~TextBuffer();
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // Appends the bytes, filling the last chunk to 10239 bytes before a new
    // chunk is linked. False when a further chunk cannot be allocated: the
    // bytes that fit are kept, the rest is dropped, and the chain stays whole.
    bool Append(std::string_view text);
    bool AppendBytes(const void* bytes, size_t count);

    // The sum of the used counts of all chunks.
    size_t TotalLength() const { return total_; }
    const Chunk& First() const { return first_; }
    // Frees the further chunks and empties the first.
    void Clear();

private:
    Chunk first_;
    Chunk* last_ = &first_;
    size_t total_ = 0;
};

}  // namespace tovak
