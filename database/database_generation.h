// The generations of the live database: every commit that makes new files
// live (FileDatabase::CommitRebuild, or an open that completes an
// interrupted commit) publishes a new generation, and whoever keeps
// something made from the live files (the in-memory search index) observes
// the generations instead of the database knowing its users.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tovak {

// Called with the number of the generation that went live and the database
// folder whose files it made live (as FileDatabase::Folder gives it, with
// its separator).
using GenerationObserver = std::function<void(uint64_t generation, const std::string& folder)>;

// An observer's registration; destroying it (or Reset) removes the
// observer, and once that has returned the observer is not called again.
class GenerationSubscription {
public:
    GenerationSubscription() = default;
    ~GenerationSubscription() { Reset(); }
    GenerationSubscription(GenerationSubscription&& other) noexcept : id_(other.id_) { other.id_ = 0; }
    GenerationSubscription& operator=(GenerationSubscription&& other) noexcept;
    GenerationSubscription(const GenerationSubscription&) = delete;
    GenerationSubscription& operator=(const GenerationSubscription&) = delete;

    void Reset();
    bool Active() const { return id_ != 0; }

private:
    friend GenerationSubscription ObserveDatabaseGenerations(GenerationObserver observer);
    explicit GenerationSubscription(uint64_t id) : id_(id) {}
    uint64_t id_ = 0;
};

// Registers `observer` for every later generation (process-wide, every
// database folder). Observers run on the committing thread, one after the
// other, in the order they were registered; they must not register or
// remove observers, nor use a FileDatabase.
GenerationSubscription ObserveDatabaseGenerations(GenerationObserver observer);

// The number of the live generation (0 until the first publication).
uint64_t LiveDatabaseGeneration();

// Makes the next generation live and tells every observer (the commit of
// the database in `folder`).
void PublishDatabaseGeneration(const std::string& folder);

}  // namespace tovak
