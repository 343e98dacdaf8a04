#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hr {

class Scene;

/// What a frame added to and removed from the live hierarchy, found by comparing the live nodes before
/// and after it. A copy is a new tree: a new node whose parent is not new (template copies, created
/// nodes; a copy moved under an existing node still counts once).
struct SceneDelta {
    std::size_t copies = 0;
    std::size_t added = 0;   ///< new nodes, every node of every copy
    std::size_t removed = 0; ///< nodes gone
    bool quiet() const { return added == 0 && removed == 0; }
};

/// Keeps the live nodes of the last look, to tell frames that spawn or remove from those that do not.
/// Allocates: call it outside the stretch whose allocations are counted.
class SceneChanges {
public:
    /// Takes the live hierarchy as it is now as the reference.
    void reset(const Scene& scene);
    /// The difference from the reference, which then becomes the live hierarchy as it is now.
    SceneDelta update(const Scene& scene);

private:
    struct Entry {
        std::uint64_t key;    // slot and generation: a reused slot is a new node
        std::uint64_t parent; // 0 at the root
        bool operator<(const Entry& other) const { return key < other.key; }
    };
    void collect(const Scene& scene, std::vector<Entry>& out) const;

    std::vector<Entry> previous;
    std::vector<Entry> current;
};

} // namespace hr
