// The concrete documents besides the HTML pages: the images and the applet
// carried as resources of the program, and the three error answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/http_document.h"

namespace tovak {

constexpr const char* kBinaryStreamResourceType = "BinaryStream";
constexpr uint16_t kAppletResourceId = 107;
constexpr size_t kImageNameLimit = 254;

struct ImageResource {
    const char* name;
    uint16_t id;
};
// The images the pages use, by name (compared with case).
inline constexpr ImageResource kImageResources[] = {
    {"search.gif", 101},      {"arrowdown.gif", 110},   {"arrowup.gif", 111},
    {"tovak1.gif", 105},      {"morvane_logo1.gif", 103}, {"Screenshot1.gif", 112},
    {"Screenshot2.gif", 113}, {"Screenshot3.gif", 114}, {"Screenshot4.gif", 115},
    {"Screenshot5.gif", 116}, {"Screenshot6.gif", 117}, {"tovak.ico", 118},
};
// The files the pages load besides the images: their script and their
// style sheet, served as /js/tovak.js and /css/tovak.css.
inline constexpr ImageResource kPageFileResources[] = {
    {"tovak.js", 120},
    {"tovak.css", 121},
};
// The resource identifier of an image or page file name, or -1.
int ImageResourceId(std::string_view name);
// The content type a resource is sent with, by the end of its name: the
// icon as image/x-icon, the script and the style sheet as UTF-8 text, every
// other image as image/gif.
std::string_view ResourceContentType(std::string_view name);

// An image, the icon or a page file from the program's resources.
// A failed lookup leaves the body empty and writes the error log.
class ImageDocument : public HttpDocument {
public:
    ImageDocument(const RequestLines& request, std::string_view image_name);
    const std::string& ImageName() const { return image_name_; }
    std::string WriteHeader(std::string_view session_id, bool new_session) const override;
    void BuildBody() override;

private:
    std::string image_name_;  // at most 254 characters
};

// The update applet: resource 107, which the program does not carry, so the
// answer is an empty body.
class AppletDocument : public HttpDocument {
public:
    explicit AppletDocument(const RequestLines& request);
    std::string WriteHeader(std::string_view session_id, bool new_session) const override;
    void BuildBody() override;
};

// The answer to a request whose Host is no name of this server (421), with
// a short page that says so.
class MisdirectedDocument : public HttpDocument {
public:
    explicit MisdirectedDocument(const RequestLines& request);
    std::string WriteHeader(std::string_view session_id, bool new_session) const override;
    void BuildBody() override;
};

class NotFoundDocument : public HttpDocument {
public:
    explicit NotFoundDocument(const RequestLines& request);
    std::string WriteHeader(std::string_view session_id, bool new_session) const override;
    void BuildBody() override;
};

class ServerErrorDocument : public HttpDocument {
public:
    ServerErrorDocument() = default;
    std::string WriteHeader(std::string_view session_id, bool new_session) const override;
    void BuildBody() override;
};

class BusyDocument : public HttpDocument {
public:
    BusyDocument() = default;
    std::string WriteHeader(std::string_view session_id, bool new_session) const override;
    void BuildBody() override;
};

// The error documents made without a request; null when no memory is left.
std::unique_ptr<HttpDocument> MakeServerErrorDocument();
std::unique_ptr<HttpDocument> MakeMisdirectedDocument(const RequestLines& request);
std::unique_ptr<HttpDocument> MakeBusyDocument();

}  // namespace tovak
