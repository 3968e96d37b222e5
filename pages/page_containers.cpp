#include "pages/page_containers.h"

namespace tovak {

void LogLineList::Append(std::string_view line) { lines_.emplace_back(line.substr(0, kMaxLine)); }

}  // namespace tovak
