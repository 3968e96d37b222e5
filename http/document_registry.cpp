#include "http/document_registry.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "http/http_document.h"

namespace tovak {

namespace {

struct Registry {
    std::mutex lock;
    std::vector<HttpDocument*> documents;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

void RegisterDocument(HttpDocument* document) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.documents.push_back(document);
}

void UnregisterDocument(HttpDocument* document) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    std::erase(registry.documents, document);
}

bool CancelDocument(std::string_view key) {
    if (key.empty()) return false;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = std::find_if(registry.documents.begin(), registry.documents.end(),
                           [key](const HttpDocument* document) { return document->Key() == key; });
    if (it == registry.documents.end()) return false;
    (*it)->MarkAborted();
    registry.documents.erase(it);
    return true;
}

size_t RegisteredDocumentCount() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.documents.size();
}

}  // namespace tovak
