// The request reader of a client connection: collects the bytes of one
// request in a fixed buffer, splits off the header lines and the body and
// tells when the request is complete or cannot be taken.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "http/request_parser.h"

namespace tovak {

class RequestReader {
public:
    static constexpr size_t kBufferSize = 10240;
    static constexpr size_t kFallbackBufferSize = 5120;
    static constexpr size_t kReadSize = 4096;
    static constexpr size_t kMaxHeadLines = 128;
    static constexpr size_t kMaxWord = 1023;

    enum class State {
        kNeedMore,          // read more bytes
        kComplete,          // Request() is whole
        kTooLarge,          // head and body do not fit in the buffer
        kBadContentLength,  // not a number, a blank before its colon, or two values
        kWordTooLong,       // a word of the request line over 1023 characters
        kTransferEncoding,  // a Transfer-Encoding header (chunked bodies are not taken)
    };

    // A buffer of `capacity` bytes; Valid() is false when it could not be
    // allocated.
    explicit RequestReader(size_t capacity);
    bool Valid() const { return buffer_ != nullptr; }
    size_t Capacity() const { return capacity_; }

    // Where the next read goes and how much it may take (at most 4096).
    char* ReadPosition() { return buffer_.get() + data_end_; }
    size_t ReadSize() const;
    // Counts `count` bytes read at ReadPosition().
    void Received(size_t count) { data_end_ += count; }
    // Appends one byte read elsewhere (the connection watcher's); false when
    // the buffer is full.
    bool PutByte(char byte);

    // True when no byte of the next request has arrived yet.
    bool Empty() const { return data_end_ == 0; }

    // Splits what has arrived; call after each read.
    State Parse();

    // The complete request.
    const RequestLines& Request() const { return request_; }
    // True when the head had more than 128 lines and was cut after the 128th.
    bool HeadCut() const { return head_cut_; }

    // Drops the finished request; bytes that followed it (the start of the
    // next request on the connection) stay for the next Parse.
    void NextRequest();

private:
    void Reset();
    // Checks the framing headers of a complete head; kNeedMore when the body
    // (if any) can be waited for.
    State ReadFraming();

    size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    size_t data_end_ = 0;    // end of valid data
    size_t line_start_ = 0;  // start of the next unsplit line
    bool head_complete_ = false;
    bool head_cut_ = false;
    bool length_known_ = false;
    bool has_body_ = false;
    size_t content_length_ = 0;
    size_t request_end_ = 0;
    RequestLines request_;
};

// The document name of a request URI: the part after its last "/" (query
// included), at most 259 characters; "/" alone gives "index.html", a URI
// without "/" an empty name.
std::string DocumentNameOf(const std::string& uri);

// The document name as the access log writes it: without its query when
// the document is the log-in page, or when the query holds a field whose
// name says password ("pass" anywhere in it, without case): a password in an
// address must not reach the log.
std::string DocumentNameForLog(const std::string& document_name);

}  // namespace tovak
