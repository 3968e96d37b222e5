// A page built as the server builds it, without a socket: the request made
// from a method, a path, header lines and a form body; the service state
// on a temporary program folder with its Tovak.ini and logs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/logs.h"
#include "base/service_state.h"
#include "http/host_check.h"
#include "http/html_page.h"
#include "http/session.h"
#include "pages/page_framework.h"
#include "tests/support/temp_folder.h"

namespace tovak::testing {

class PageFixture {
public:
    PageFixture() {
        state_.program_folder = folder_.path();
        state_.main_profile.OpenIn(folder_.path());
        state_.stats_profile.OpenIn(folder_.path(), "SearchRes");
        std::string id;
        session_ = sessions_.FindOrCreate(&id).session;
        // The server "tovak" at 192.168.1.10, port 2000.
        AllowedHosts().SetComputerNames({"tovak"}, {0xC0A8010Au});
        AllowedHosts().SetExtraHosts("");
        AllowedHosts().SetPorts({2000});
    }

    // Opens the six logs of the program folder (pages that read them).
    bool OpenServiceLogs() { return OpenLogs(folder_.path()); }

    // The request of a browser on our own page: POST with the form body.
    static RequestLines Post(const std::string& path, const std::string& body,
                             const std::vector<std::string>& headers = {"Host: tovak:2000",
                                                                        "Origin: http://tovak:2000"}) {
        RequestLines request;
        request.lines.push_back("POST " + path + " HTTP/1.1");
        for (const std::string& header : headers) request.lines.push_back(header);
        request.lines.push_back("Content-Length: " + std::to_string(body.size()));
        request.body = body;
        return request;
    }
    static RequestLines Get(const std::string& path_and_query, const std::vector<std::string>& headers = {
                                                                   "Host: tovak:2000"}) {
        RequestLines request;
        request.lines.push_back("GET " + path_and_query + " HTTP/1.1");
        for (const std::string& header : headers) request.lines.push_back(header);
        return request;
    }

    // Builds the page of `kind` for the request in this fixture's session and
    // answers its body.
    std::string Build(PageKind kind, const RequestLines& request) {
        PageDocument page(request, kind);
        page.SetSession(session_);
        page.SetPeer("CLIENT", "127.0.0.1");
        page.SetServiceState(&state_);
        BuildPage(page, state_);
        return BodyText(page);
    }

    static std::string BodyText(const HttpDocument& document) {
        std::string text;
        for (const TextBuffer::Chunk* chunk = &document.Body().First(); chunk != nullptr; chunk = chunk->Next()) {
            text.append(chunk->Data());
        }
        return text;
    }

    void Configure(const char* key, const char* value) { state_.main_profile.WriteString(kGeneralSection, key, value); }

    TempFolder folder_;
    ServiceState state_;
    SessionTable sessions_;
    std::shared_ptr<Session> session_;
};

}  // namespace tovak::testing
