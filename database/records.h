// The in-memory database item (only the fields the search language reads).
#pragma once

#include "database/search_query.h"

namespace tovak {

constexpr int kNameSize = 260;

struct FileItem {
    char station[kNameSize] = {};
    char folder[kNameSize] = {};
    char name[kNameSize] = {};
    SearchQuery mask;
};

}  // namespace tovak
