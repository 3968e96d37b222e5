// The write-mode node cache of an index file (internal to btree_index.cpp).
//
// The cache mirrors the upper part of the tree as keys and links only: the
// root from the start and, as capacity allows, every block a later split
// creates (the new right half, a new root). Blocks that are only read are
// never added. The nodes are kept in levels (level 0 holds the root), each
// level in the order its nodes were cached, oldest first. When the cache is
// full, a node for a level deeper than the deepest one is refused; otherwise
// the oldest node of the deepest level is dropped to make room, and its
// parent's link to it is cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>

namespace tovak::detail {

constexpr int kCacheMaxEntries = 9;
constexpr int kCacheMaxChildren = 10;

template <class K>
struct CacheNode {
    int count = 0;
    bool leaf = true;
    CacheNode* child[kCacheMaxChildren] = {};
    CacheNode* parent = nullptr;
    int64_t offset = -1;  // the block this node copies
    K key[kCacheMaxEntries];
};

template <class K>
class IndexCache {
public:
    using Node = CacheNode<K>;

    explicit IndexCache(size_t capacity) : capacity_(capacity) {}

    size_t Capacity() const { return capacity_; }
    size_t Allocated() const { return allocated_; }
    size_t Levels() const { return levels_.size(); }
    // Set when memory for a node could not be obtained; the owner then stops
    // caching.
    bool Failed() const { return failed_; }

    Node* Root() const { return levels_.empty() ? nullptr : levels_.front().front().get(); }

    // Caches a new root above the current levels; `old_root` (the cached old
    // root or null) becomes its child 0. The old root may be dropped to make
    // room, which clears `*old_root`. Null when no node could be obtained.
    Node* AddRoot(int64_t offset, Node** old_root) {
        if (!MakeRoom(0, true, old_root, nullptr)) return nullptr;
        Node* node = Place([this](std::unique_ptr<Node> n) {
            levels_.emplace_front();
            levels_.front().push_back(std::move(n));
        });
        if (!node) return nullptr;
        node->leaf = false;
        node->count = 0;
        node->offset = offset;
        if (*old_root) {
            node->child[0] = *old_root;
            (*old_root)->parent = node;
        }
        return node;
    }

    // Caches a new node on the level below `parent`. Making room may drop
    // the node `*held` points to, which clears `*held`. Null when refused.
    Node* AddChild(Node* parent, Node** held) {
        size_t level = LevelOf(parent) + 1;
        if (!MakeRoom(level, false, held, nullptr)) return nullptr;
        Node* node = Place([this, level](std::unique_ptr<Node> n) {
            while (levels_.size() <= level) levels_.emplace_back();
            levels_[level].push_back(std::move(n));
        });
        if (node) node->parent = parent;
        return node;
    }

private:
    static size_t LevelOf(const Node* node) {
        size_t level = 0;
        for (const Node* p = node->parent; p; p = p->parent) ++level;
        return level;
    }

    // Allocates a node and hands it to `store`; null (and Failed()) when
    // memory runs out.
    template <class Store>
    Node* Place(Store store) {
        try {
            auto node = std::make_unique<Node>();
            Node* raw = node.get();
            store(std::move(node));
            ++allocated_;
            return raw;
        } catch (const std::bad_alloc&) {
            failed_ = true;
            return nullptr;
        }
    }

    // Ensures one more node may be allocated on `level` (a new top level when
    // `top`); false when the node is refused.
    bool MakeRoom(size_t level, bool top, Node** held_a, Node** held_b) {
        if (allocated_ < capacity_) return true;
        if (levels_.empty()) return false;
        if (!top && level > levels_.size() - 1) return false;
        auto& deepest = levels_.back();
        std::unique_ptr<Node> victim = std::move(deepest.front());
        deepest.pop_front();
        if (deepest.empty()) levels_.pop_back();
        if (Node* parent = victim->parent) {
            for (Node*& link : parent->child)
                if (link == victim.get()) link = nullptr;
        }
        if (held_a && *held_a == victim.get()) *held_a = nullptr;
        if (held_b && *held_b == victim.get()) *held_b = nullptr;
        --allocated_;
        return true;
    }

    size_t capacity_;
    size_t allocated_ = 0;
    bool failed_ = false;
    std::deque<std::deque<std::unique_ptr<Node>>> levels_;
};

}  // namespace tovak::detail
