// The registry of live response documents. The connection loop cancels a
// search page through it when the browser goes away while the page is built;
// the registry's lock makes sure it never reaches a destroyed document.
#pragma once

#include <cstddef>
#include <string_view>

namespace tovak {

class HttpDocument;

// Called by the document's constructor and destructor.
void RegisterDocument(HttpDocument* document);
void UnregisterDocument(HttpDocument* document);

// Marks the live document with this key (compared with case) as aborted and
// removes it from the registry. An empty or unknown key does nothing.
// True when a document was cancelled.
bool CancelDocument(std::string_view key);

// The number of registered documents.
size_t RegisteredDocumentCount();

}  // namespace tovak
