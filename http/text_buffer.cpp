#include "http/text_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tovak {

TextBuffer::~TextBuffer() { Clear(); }

void TextBuffer::Clear() {
    // Unlink iteratively: a long chain must not recurse through the
    // destructors of its chunks.
    std::unique_ptr<Chunk> next = std::move(first_.next_);
    while (next) next = std::move(next->next_);
    std::memset(first_.data_, 0, sizeof first_.data_);
    first_.used_ = 0;
    last_ = &first_;
    total_ = 0;
}

bool TextBuffer::Append(std::string_view text) {
    return AppendBytes(text.data(), text.size());
}

bool TextBuffer::AppendBytes(const void* bytes, size_t count) {
    const char* source = static_cast<const char*>(bytes);
    while (count > 0) {
        if (last_->used_ == kChunkCapacity) {
            try {
                last_->next_ = std::make_unique<Chunk>();
            } catch (const std::bad_alloc&) {
                return false;
            }
            last_ = last_->next_.get();
        }
        size_t n = std::min(count, kChunkCapacity - last_->used_);
        std::memcpy(last_->data_ + last_->used_, source, n);
        last_->used_ += n;
        total_ += n;
        source += n;
        count -= n;
    }
    return true;
}

}  // namespace tovak
