/*
 * Answers a request to open one found item: a folder is listed from the database, a file is read
 * from its share under the network account of the person asking. BuildBody makes every decision
 * and leaves the result in the status, header, range and file members. WriteHeader and StreamBody
 * only read those members, so they have to run after it. With no file held, the answer is the HTML
 * in the page body; with one held, the body is empty and StreamBody sends the chosen bytes piece
 * by piece. The free functions before the class turn names, headers and accounts into the values
 * BuildBody needs.
 */
#include "pages/open_page.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/logs.h"
#include "base/service_state.h"
#include "base/text_helpers.h"
#include "database/database_folder.h"
#include "database/item_id.h"
#include "http/network_sign_in.h"
#include "pages/page_escaping.h"
#include "pages/page_formats.h"
#include "pages/page_framework.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/text.h"
#include "search/item_lookup.h"
#include "search/service_search.h"

namespace tovak {

namespace {

// The entries a folder's list shows at most.
constexpr size_t kFolderListLimit = 5000;

// ContentTypeOf compares these in order and takes the first match. It lowers the case of the
// file's extension but not of the entry, and it looks up at most five characters, so an entry in
// capitals or with a longer extension would never be found.
struct TypeOfExtension {
    std::string_view extension;  // lower case, without the dot
    std::string_view type;
};

// Text types name no charset: a share's text is as often in the Windows code
// page as in UTF-8, and the browser tells them apart better than a guess
// here would.
constexpr TypeOfExtension kTypes[] = {
    {"7z", "application/x-7z-compressed"},
    {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"log", "text/plain"},
    {"md", "text/markdown"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ogg", "audio/ogg"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"xhtml", "application/xhtml+xml"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
};

// Accepts decimal digits only: a sign, a blank or an empty text fails. The target is written on
// success alone, so a caller's earlier value survives a failure.
bool ParseNumber(std::string_view text, uint64_t* value) {
    // Nineteen digits reach at most 9,999,999,999,999,999,999, which is below the 64-bit limit of
    // about 18.4 times ten to the 18th, so the multiplication below cannot overflow.
    if (text.empty() || text.size() > 19) return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = number;
    return true;
}

// Returns a view into the caller's text, not a copy, so that text has to outlive the result. Text
// made of blanks alone comes back empty.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// "\\STATION\folder\name" of a row (a folder: "\\STATION\folder").
std::string UncPathOf(const SearchRow& row) {
    // Leading backslashes are dropped so that exactly one stands between station and folder,
    // whether or not the row's folder starts with one.
    std::string_view folder = row.folder;
    while (!folder.empty() && folder.front() == '\\') folder.remove_prefix(1);
    std::string path = "\\\\" + row.station + "\\" + std::string(folder);
    // A folder row already carries its whole path in the folder member, so only a file adds its
    // name: RECEPTION, \Photos and a.jpg give \\RECEPTION\Photos\a.jpg.
    if (!row.IsFolder()) path += "\\" + row.name;
    return path;
}

std::string PersonName(const platform::ShareAccount& account) {
    const std::string user = platform::WideToUtf8(account.user);
    return account.domain.empty() ? user : platform::WideToUtf8(account.domain) + "\\" + user;
}

// Overwrites a password's characters when the answer is built.
class PasswordWipe {
public:
    // Borrows the string, and null means there is nothing to wipe. The string has to outlive this
    // object; in BuildBody it does, because the account is declared first and so destroyed last.
    explicit PasswordWipe(std::u16string* password) : password_(password) {}
    // Working in the destructor covers every return of the function that holds the object.
    ~PasswordWipe() {
        if (password_ == nullptr) return;
        // Writing through a volatile pointer keeps the compiler from dropping the zeros as stores
        // nobody reads.
        volatile char16_t* characters = password_->data();
        for (size_t i = 0; i < password_->size(); ++i) characters[i] = 0;
        // Comes after the loop, because clearing first would make the size zero and leave the
        // characters in memory.
        password_->clear();
    }
    PasswordWipe(const PasswordWipe&) = delete;
    PasswordWipe& operator=(const PasswordWipe&) = delete;

private:
    std::u16string* password_;
};

// The parameter name has to match the one BuildBody reads, since links in a folder list come back
// to this same page.
std::string OpenLink(const SearchRow& row) { return "/open?item=" + ItemIdOf(row); }

}  // namespace

// Judges by the last extension alone and never looks at the content: archive.tar.gz counts as gz.
std::string_view ContentTypeOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    // The length includes the dot, so five characters are the most that pass, as in .xhtml. A name
    // that ends in a dot has no extension and falls through to the default.
    if (dot != std::string_view::npos && dot + 1 < name.size() && name.size() - dot <= 6) {
        std::string extension(name.substr(dot + 1));
        // Lowers ASCII letters only, so the result does not depend on the locale and bytes of
        // UTF-8 characters stay as they are.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        for (const TypeOfExtension& entry : kTypes) {
            if (entry.extension == extension) return entry.type;
        }
    }
    return "application/octet-stream";
}

// Types that BuildBody offers as a download instead of showing in the browser. The unknown type is
// among them, so a file with an unlisted extension is downloaded as well. Matching by prefix still
// works if a type carries a parameter such as a charset.
bool ActiveContentType(std::string_view type) {
    return type.starts_with("text/html") || type.starts_with("image/svg") || type.starts_with("application/xhtml") ||
           type.starts_with("application/xml") || type.starts_with("text/javascript") ||
           type.starts_with("application/octet-stream");
}

// Writes the name twice: an ASCII form for old clients and a percent-encoded UTF-8 form that newer
// ones prefer. Café.pdf becomes Caf__.pdf in the first, one underscore for each of the two bytes
// of é, and Caf%C3%A9.pdf in the second.
std::string ContentDisposition(std::string_view disposition, std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string fallback;
    std::string encoded;
    // The unsigned type matters: a byte such as 0xC3 would be negative in a signed char, and
    // shifting it would give a negative index into the hex digits.
    for (unsigned char c : name) {
        // Quotes and backslashes would end or alter the quoted string, and some browsers decode
        // percent signs in it. Control characters fall below 0x20, so a line break in a name
        // cannot begin a new header line.
        const bool plain_ascii = c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '%';
        fallback += plain_ascii ? static_cast<char>(c) : '_';
        // attr-char of RFC 5987.
        const bool attr_char = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                               std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (attr_char) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xF];
        }
    }
    return std::string(disposition) + "; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

// A header that is absent in form, malformed or asks for several ranges yields the whole file, as
// HTTP allows a server to ignore a range. Unsatisfiable is kept for a well-formed range that
// selects no byte.
ByteRange ParseByteRange(std::string_view header, uint64_t size) {
    ByteRange range;
    range.length = size;
    header = Trimmed(header);
    if (!header.starts_with("bytes=")) return range;
    const std::string_view spec = Trimmed(header.substr(6));
    if (spec.find(',') != std::string_view::npos) return range;  // several ranges: the whole file
    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return range;
    const std::string_view from = Trimmed(spec.substr(0, dash));
    const std::string_view to = Trimmed(spec.substr(dash + 1));
    uint64_t first = 0;
    uint64_t last = 0;
    // With a size of 1000, bytes=-200 gives first 800 and length 200. Asking for the last 5000 is
    // cut to 1000 and starts at 0, still as a part.
    if (from.empty()) {
        // The last `to` bytes.
        if (!ParseNumber(to, &last)) return range;
        if (last == 0 || size == 0) {
            range.kind = ByteRange::Kind::kUnsatisfiable;
            return range;
        }
        range.kind = ByteRange::Kind::kPart;
        range.length = std::min(last, size);
        range.first = size - range.length;
        return range;
    }
    if (!ParseNumber(from, &first)) return range;
    // An end before the start is a malformed range, not an unsatisfiable one, so the whole file is
    // sent.
    if (!to.empty() && (!ParseNumber(to, &last) || last < first)) return range;
    // Catches an empty file too, whatever the start, so the subtraction of 1 from the size below
    // cannot wrap.
    if (first >= size) {
        range.kind = ByteRange::Kind::kUnsatisfiable;
        return range;
    }
    // An open or too distant end stops at the last byte: for 1000 bytes, both 900- and 900-5000
    // end at 999.
    if (to.empty() || last >= size) last = size - 1;
    range.kind = ByteRange::Kind::kPart;
    range.first = first;
    // Both ends are inclusive, hence the 1: 200-499 is 300 bytes.
    range.length = last - first + 1;
    return range;
}

// Empty without a session or without a signed-in account. Otherwise the caller receives its own
// UTF-16 copy of the account, password included, and is the one who has to wipe it.
std::optional<platform::ShareAccount> SignedInShareAccount(const Session* session) {
    if (session == nullptr) return std::nullopt;
    std::optional<NetworkAccount> account = SignedInAccount(*session);
    if (!account) return std::nullopt;
    platform::ShareAccount share_account{platform::Utf8ToWide(account->domain), platform::Utf8ToWide(account->user),
                                         platform::Utf8ToWide(account->password)};
    // Must follow the conversion, which still reads the password.
    account->Wipe();
    return share_account;
}

// The function that finds a session's account is passed in and kept; BuildBody treats an empty one
// as nobody signed in.
OpenDocument::OpenDocument(const RequestLines& request, AccountOfSession account_of)
    : HtmlPage(request), account_of_(std::move(account_of)) {}

OpenDocument::~OpenDocument() = default;

// Replaces the whole page with a short message. The title is escaped here, but the text is written
// as HTML, so callers have to pass names and paths through HtmlText first. Extra headers and the
// held file are not touched.
void OpenDocument::Answer(int status, std::string_view reason, std::string_view title, std::string_view text_html) {
    status_ = status;
    reason_ = std::string(reason);
    content_type_ = "text/html; charset=UTF-8";
    // Discards anything written earlier, so the message never follows half a page.
    MutableBody().Clear();
    PageHead head;
    head.title = title;
    WriteDocumentHead(*this, head);
    WriteStandardBodyTag(*this);
    Append("<h2>");
    Append(HtmlText(title));
    Append("</h2>\n<p>");
    Append(text_html);
    Append("</p>\n<p><a href=\"/index.html\">Search</a></p>\n");
    WriteDocumentEnd(*this);
}

// Names the peer by its address when it has no name. Callers append further details, such as the
// error or the byte range, to the person, so these end up at the end of the line.
void OpenDocument::LogOpen(std::string_view outcome, const std::string& path, const std::string& person) {
    LogAccess(std::string(outcome) + " (" + (PeerName().empty() ? PeerAddress() : PeerName()) + "): " + path +
              ", person: " + person);
}

// The checks run in a fixed order: service, account, item, visibility, then folder or file. Each
// refusal fills the page through Answer and returns before a file is held, so WriteHeader takes
// the length of the page.
void OpenDocument::BuildBody() {
    ServiceState* state = State();
    if (state == nullptr) {
        Answer(503, "Service Unavailable", "Open", "The service is not ready.");
        return;
    }
    // Calling an empty std::function would throw, hence the test.
    std::optional<platform::ShareAccount> account = account_of_ ? account_of_(GetSession()) : std::nullopt;
    // The password lives no longer than this answer's open.
    const PasswordWipe wipe(account ? &account->password : nullptr);
    // Decided before the item is looked up, so someone not signed in gets the same answer for
    // every id.
    if (!account) {
        Answer(403, "Forbidden", "Sign in to open files",
               "Tovak opens a file with your own network account: sign in on the search page first.");
        return;
    }
    const std::string person = PersonName(*account);

    std::string id;
    GetRawParam("item", &id, 64);
    std::string database_folder;
    SearchRow row;
    const ItemLookup found = ExistingDatabaseFolder(state->main_profile, state->program_folder, &database_folder)
                                 ? LookUpItem(database_folder, id, &row)
                                 : ItemLookup::kNoDatabase;
    // An item of a share the person may not see is not theirs to ask for.
    const HiddenShares hidden = SharesHiddenFrom(*state, GetSession());
    if (found == ItemLookup::kNoDatabase) {
        Answer(503, "Service Unavailable", "Open", "The file database cannot be opened.");
        return;
    }
    // The row is consulted only once the lookup has not failed. A hidden item gets the same answer
    // as an absent one, so the reply does not reveal that it exists.
    if (found == ItemLookup::kNotFound || hidden.Hides(row.station, row.folder)) {
        Answer(404, "Not Found", "Not in the database",
               "This item is not in the file database (a scan may have changed it since the search): search "
               "again.");
        return;
    }
    const std::string path = UncPathOf(row);

    // A folder is shown from the database alone; the station is not contacted and may be switched
    // off.
    if (row.IsFolder()) {
        std::vector<SearchRow> rows;
        bool more = false;
        if (!ListFolderItems(database_folder, row.station, row.folder, kFolderListLimit, &rows, &more)) {
            Answer(503, "Service Unavailable", "Open", "The file database cannot be opened.");
            return;
        }
        LogOpen("Folder listed", path, person);
        status_ = 200;
        PageHead head;
        head.title = "TOVAK - Folder";
        WriteDocumentHead(*this, head);
        WriteStandardBodyTag(*this);
        Append("<h2>");
        Append(HtmlText(path));
        Append("</h2>\n<p>As the last scan found it.</p>\n<table>\n"
               "<tr><th scope=\"col\">Name</th><th scope=\"col\">Size</th><th scope=\"col\">Modified</th></tr>\n");
        for (const SearchRow& entry : rows) {
            // Checked again for each entry, since a subfolder can be hidden although its parent is
            // not.
            if (hidden.Hides(entry.station, entry.folder)) continue;
            Append("<tr><td><a href=\"");
            Append(AttributeValue(OpenLink(entry)));
            Append("\">");
            Append(HtmlText(ShownName(entry)));
            // Both branches have to end inside the third cell. A folder leaves its size cell
            // empty; a file stops in the second, and the block below fills it and moves on.
            Append(entry.IsFolder() ? "\\</a></td><td></td><td>" : "</a></td><td>");
            if (!entry.IsFolder()) {
                Append(HtmlText(SizeText(entry.size)));
                Append("</td><td>");
            }
            Append(HtmlText(DateText(entry.modified)));
            Append("</td></tr>\n");
        }
        Append("</table>\n");
        if (rows.empty()) Append("<p>The folder was empty.</p>\n");
        if (more) Append("<p>The folder holds more entries than this list shows.</p>\n");
        Append("<p><a href=\"/index.html\">Search</a></p>\n");
        WriteDocumentEnd(*this);
        return;
    }

    // Tested only after the folder branch, because listing needs no access to the network.
    if (!state->share_reader) {
        Answer(503, "Service Unavailable", "Open", "The network setting names no network to read files from.");
        return;
    }
    std::unique_ptr<platform::ShareFile> file;
    // The share is opened under the person's own account, so the file server's permissions decide.
    // Zero means success.
    const uint32_t code = state->share_reader->OpenFile(platform::Utf8ToWide(path), *account, &file);
    if (code != 0) {
        LogOpen("File open refused", path, person + ", details: " + SystemErrorText(code));
        // Tells the reader whose problem it is: 403 for rights, 404 for a file or share that is
        // gone, 504 for a silent station and 502 for anything else.
        switch (code) {
            case platform::kErrorAccessDenied:
            case platform::kErrorLogonFailure:
                Answer(403, "Forbidden", "Access denied",
                       "The server of " + HtmlText(path) + " does not let your account " + HtmlText(person) +
                           " open this file.");
                return;
            case platform::kErrorFileNotFound:
            case platform::kErrorPathNotFound:
            case platform::kErrorBadNetName:
                Answer(404, "Not Found", "No longer on the share",
                       HtmlText(path) + " is no longer where the last scan found it.");
                return;
            case platform::kErrorBadNetPath:
                Answer(504, "Gateway Timeout", "The station does not answer",
                       "The station " + HtmlText(row.station) + " cannot be reached now.");
                return;
            default:
                Answer(502, "Bad Gateway", "The file cannot be read",
                       HtmlText(path) + ": " + HtmlText(SystemErrorText(code)));
                return;
        }
    }

    // Taken from the open file, not from the database row, because the file may have grown or
    // shrunk since the scan.
    const uint64_t size = file->Size();
    std::string range_header;
    const bool ranged = HeaderValue("Range", &range_header);
    ByteRange range = ranged ? ParseByteRange(range_header, size) : ByteRange{ByteRange::Kind::kWhole, 0, size};
    // A row without a time gives an empty text: no Last-Modified is sent and no If-Range can
    // match.
    const std::string modified = row.modified != 0 ? HttpDate(platform::UnixMsFromFileTime(row.modified)) : "";
    // A resumed download asks for the rest only of the same file.
    std::string if_range;
    // The value has to equal the date text exactly as this page sends it; an entity tag therefore
    // never matches and leads to the whole file.
    if (ranged && HeaderValue("If-Range", &if_range) && (modified.empty() || if_range != modified)) {
        range = ByteRange{ByteRange::Kind::kWhole, 0, size};
    }
    // Follows the If-Range test, so a client holding an outdated copy gets the whole file even if
    // its range lies past the end.
    if (range.kind == ByteRange::Kind::kUnsatisfiable) {
        Answer(416, "Range Not Satisfiable", "Range Not Satisfiable", "The range asked for lies beyond the file.");
        extra_headers_ = "Content-Range: bytes */" + std::to_string(size) + "\r\n";
        return;
    }
    const std::string_view type = ContentTypeOf(row.name);
    status_ = range.kind == ByteRange::Kind::kPart ? 206 : 200;
    reason_ = status_ == 206 ? "Partial Content" : "OK";
    content_type_ = std::string(type);
    first_ = range.first;
    length_ = range.length;
    // Starts the list with an assignment; the lines after it append, and each has to end with its
    // own line break.
    extra_headers_ = "Accept-Ranges: bytes\r\n";
    extra_headers_ += "Content-Disposition: " +
                      ContentDisposition(ActiveContentType(type) ? "attachment" : "inline", row.name) + "\r\n";
    // Whatever the file holds runs nothing under this address.
    extra_headers_ += "Content-Security-Policy: sandbox\r\n";
    if (!modified.empty()) extra_headers_ += "Last-Modified: " + modified + "\r\n";
    // A part is never empty at this point, so the subtraction cannot wrap: first 200 and length
    // 300 of 1000 give bytes 200-499/1000.
    if (status_ == 206) {
        extra_headers_ += "Content-Range: bytes " + std::to_string(first_) + "-" +
                          std::to_string(first_ + length_ - 1) + "/" + std::to_string(size) + "\r\n";
    }
    // HEAD sends no bytes of the file.
    LogOpen(Method() == "HEAD" ? "File looked at (HEAD)" : "File opened", path,
            person + ", bytes " + std::to_string(first_) + "-" +
                (length_ == 0 ? std::to_string(first_) : std::to_string(first_ + length_ - 1)) + " of " +
                std::to_string(size));
    // Holding the file is what switches WriteHeader from the page's length to the range's, so it
    // happens once nothing can fail any more.
    file_ = std::move(file);
    MutableBody().Clear();
}

// The session id is handed on only for a new session; otherwise an empty one goes to HeaderText.
std::string OpenDocument::WriteHeader(std::string_view session_id, bool new_session) const {
    const std::string status = "HTTP/1.1 " + std::to_string(status_) + " " + reason_;
    // Has to equal what StreamBody will send, or the client would wait for missing bytes or
    // misread what follows.
    const uint64_t length = file_ ? length_ : Body().TotalLength();
    return HeaderText(status, content_type_, new_session ? session_id : std::string_view(), extra_headers_, length);
}

// Sends the chosen bytes from the held file and returns false whenever it stops early. An empty
// range sends nothing and succeeds.
bool OpenDocument::StreamBody(const BodySender& send) {
    // One limit for the entire transfer, slow sends included. The monotonic clock keeps a change
    // of the system time from shortening or extending it.
    const int64_t deadline = platform::MonotonicMs() + kTimeLimitMs;
    // The buffer is reused for every piece, so memory use does not grow with the file.
    std::vector<char> piece(kPieceSize);
    uint64_t at = first_;
    const uint64_t end = first_ + length_;
    while (at < end) {
        const bool stopping = State() != nullptr && State()->stop_event.IsSet();
        // Looked at once per piece, so a stop of the service takes effect after the current read
        // and send at the latest.
        if (IsAborted() || stopping || platform::MonotonicMs() > deadline) return false;
        size_t read = 0;
        // The minimum is taken in 64 bits and never exceeds the buffer, so the cast loses nothing
        // even for files above 4 GB.
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(piece.size(), end - at));
        // A read of zero bytes counts as a failure; otherwise the position would stand still and
        // the loop would not end.
        if (file_->ReadAt(at, piece.data(), wanted, &read) != 0 || read == 0) {
            // The file went away or shrank under the download: the answer
            // is cut short rather than padded.
            LogError("Open: reading " + std::to_string(wanted) + " bytes at " + std::to_string(at) +
                     " failed: " + SystemErrorText(platform::LastError()));
            return false;
        }
        if (!send(piece.data(), read)) return false;
        // Advances by what was really read, so a short read is continued at the right place.
        at += read;
    }
    return true;
}

}  // namespace tovak
