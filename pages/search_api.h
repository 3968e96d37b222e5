// The JSON search API:
//   GET /api/search?q=MASK&files=1&folders=1&station=NAME
//       &sort=name|folder|station|size|created|modified|scanned&desc=1
//       &page=N&per_page=K
// answers {"count":..,"page":..,"items":[{"station","folder","name","size",
// "created","modified","scanned","path"}]} with the same matching and order
// as the search page; bad parameters get 400 with {"error":"..."}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages/search_address.h"
#include "search/search_spec.h"

namespace tovak {

class ParameterStore;
class ServiceState;

constexpr int kApiDefaultPerPage = 50;
constexpr int kApiMaxPerPage = 1000;

struct ApiSearchRequest {
    std::string mask = "*.*";
    bool files = true;
    bool folders = true;
    StationSelector stations;
    int sort_column = 2;  // name
    bool descending = false;
    int64_t page = 0;
    int per_page = kApiDefaultPerPage;
    bool all_sites = false;  // scope=all: across the sites of the cluster
    bool folder_only = false;  // folder_only=1: the folders that contain found files
    SearchFilters filters;     // size, modified, kind, ext: words added to every term
};

// Reads and checks the parameters; false with a message in *error for an
// unknown parameter, a value out of range or a parameter given twice.
bool ParseApiSearch(const ParameterStore& parameters, ApiSearchRequest* request, std::string* error);

// A FILETIME as ISO 8601 UTC ("2009-03-05T14:30:00Z"); null for 0.
std::string IsoTime(FileTime time);
// A JSON string literal.
std::string JsonString(std::string_view text);

// A search across sites adds each row's "site" and, when shards did not
// answer, "partial":true with the "missing_sites".
std::string ApiSearchJson(int64_t count, int64_t page, const std::vector<SearchRow>& rows,
                          const std::vector<std::string>* missing_sites = nullptr);
std::string ApiErrorJson(std::string_view message);

}  // namespace tovak

namespace tovak {

class ApiPageDocument;

// Writes /api/search or /opensearch.xml, by the document's kind
// (ApiPageDocument::BuildBody).
void BuildApiDocument(ApiPageDocument& document, ServiceState& state);

}  // namespace tovak
