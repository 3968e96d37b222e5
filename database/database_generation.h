// The generations of the live database: every commit that makes new files
// live (FileDatabase::CommitRebuild, or an open that completes an
// interrupted commit) publishes a new generation, and whoever keeps
// something made from the live files (the in-memory search index) observes
// the generations instead of the database knowing its users.
//
// A commit of a rebuild first lets those who prepare from a generation read
// its files before they go live (PrepareDatabaseGeneration), while searches
// still read the live ones; what they make is then in place when the
// generation is published, so that the first search of the new files finds
// it ready.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tovak {

class FileDatabase;

// Called with the number of the generation that went live and the database
// folder whose files it made live (as FileDatabase::Folder gives it, with
// its separator).
using GenerationObserver = std::function<void(uint64_t generation, const std::string& folder)>;

// Called with the database folder of a commit and its new files opened
// for search (FileDatabase::OpenPendingForSearch), before they go live.
// What it reads is the generation that the next publication for that folder
// makes live, unless the commit then fails.
using GenerationPreparer = std::function<void(const std::string& folder, FileDatabase& pending)>;

// An observer's (or a preparer's) registration; destroying it (or Reset) removes the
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
    friend GenerationSubscription PrepareDatabaseGenerations(GenerationPreparer preparer);
    explicit GenerationSubscription(uint64_t id) : id_(id) {}
    uint64_t id_ = 0;
};

// Registers `observer` for every later generation (process-wide, every
// database folder). Observers run on the committing thread, one after the
// other, in the order they were registered; they must not register or
// remove observers, nor use a FileDatabase.
GenerationSubscription ObserveDatabaseGenerations(GenerationObserver observer);

// Registers `preparer` for every later commit of a rebuild, as
// ObserveDatabaseGenerations does; preparers run on the committing thread
// before its files go live, one after the other, and may take their time
// (searches go on meanwhile). They must not register or remove preparers,
// nor commit.
GenerationSubscription PrepareDatabaseGenerations(GenerationPreparer preparer);

// Runs every preparer on the pending files of the commit in `folder`.
void PrepareDatabaseGeneration(const std::string& folder, FileDatabase& pending);

// The number of the live generation (0 until the first publication).
uint64_t LiveDatabaseGeneration();

// Makes the next generation live and tells every observer (the commit of
// the database in `folder`).
void PublishDatabaseGeneration(const std::string& folder);

}  // namespace tovak
