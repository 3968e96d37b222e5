// "Open" of a found item (/open?item=ID, docs/private-shares.md): a file is
// read from its share with the signed-in person's own account and streamed
// to the browser (single ranges, HEAD, bounded memory, a time limit); a
// folder shows its contents as the database holds them, each with its own
// "Open". Only items of the database are named, by their identifier
// (database/item_id.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/html_page.h"
#include "platform/share_reader.h"

namespace tovak {

class Session;

// The Content-Type of a file by the extension of its name
// ("application/octet-stream" for one not known).
std::string_view ContentTypeOf(std::string_view name);
// Whether a browser would run what it shows of the type (HTML, SVG, XML):
// such a file is always saved, never shown, under Tovak's address.
bool ActiveContentType(std::string_view type);
// The Content-Disposition value of `name` (RFC 6266): `disposition`, a
// quoted ASCII fallback (other bytes, quotes, "\" and control characters as
// "_") and filename* with the UTF-8 name percent-encoded (RFC 5987).
std::string ContentDisposition(std::string_view disposition, std::string_view name);

// A Range header of one range against a file of `size` bytes.
struct ByteRange {
    enum class Kind { kWhole, kPart, kUnsatisfiable } kind = Kind::kWhole;
    uint64_t first = 0;
    uint64_t length = 0;
};
// kWhole for no header, a header that is not a byte range, or several ranges
// (which the server may answer whole); kUnsatisfiable for a range that
// starts at or beyond the end (or a suffix of 0 bytes).
ByteRange ParseByteRange(std::string_view header, uint64_t size);

// The account of the person a session holds; none when no one is signed in.
using AccountOfSession = std::function<std::optional<platform::ShareAccount>(const Session*)>;
// The person's network account as the sign-in keeps it in the session.
std::optional<platform::ShareAccount> SignedInShareAccount(const Session* session);

class OpenDocument : public HtmlPage {
public:
    // The longest an answer may stream, and the piece read and sent at once.
    static constexpr int64_t kTimeLimitMs = 4LL * 3600 * 1000;
    static constexpr size_t kPieceSize = 64 * 1024;

    explicit OpenDocument(const RequestLines& request, AccountOfSession account_of = SignedInShareAccount);
    ~OpenDocument() override;

    void BuildBody() override;
    std::string WriteHeader(std::string_view session_id, bool new_session) const override;
    bool StreamsBody() const override { return file_ != nullptr; }
    bool StreamBody(const BodySender& send) override;
    bool Private() const override { return true; }

    int Status() const { return status_; }

private:
    void Answer(int status, std::string_view reason, std::string_view title, std::string_view text_html);
    void LogOpen(std::string_view outcome, const std::string& path, const std::string& person);

    AccountOfSession account_of_;
    int status_ = 200;
    std::string reason_ = "OK";
    std::string content_type_ = "text/html; charset=UTF-8";
    std::string extra_headers_;
    std::unique_ptr<platform::ShareFile> file_;
    uint64_t first_ = 0;
    uint64_t length_ = 0;
};

}  // namespace tovak
