/*
 * Finds which nodes came and went between two looks at a scene: each look walks the live tree into
 * a list sorted by key, and the new list is searched against the last.
 */
#include "bench/SceneChanges.hpp"

#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"

#include <algorithm>

namespace hr {
namespace {

std::uint64_t keyOf(const Node& n) {
    const NodeRef ref = n.ref();
    return (static_cast<std::uint64_t>(ref.slotIndex()) << 32) | ref.generation();
}

} // namespace

void SceneChanges::collect(const Scene& scene, std::vector<Entry>& out) const {
    out.clear();
    std::vector<const Node*> stack(scene.roots().begin(), scene.roots().end());
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        out.push_back({keyOf(*n), n->parent() ? keyOf(*n->parent()) : 0});
        for (const Node* c : n->children())
            stack.push_back(c);
    }
    std::sort(out.begin(), out.end());
}

void SceneChanges::reset(const Scene& scene) {
    collect(scene, previous);
}

SceneDelta SceneChanges::update(const Scene& scene) {
    collect(scene, current);
    // Entries compare by key alone, so the parent given here is ignored; the search relies on
    // collect's sort.
    const auto known = [this](std::uint64_t key) {
        return std::binary_search(previous.begin(), previous.end(), Entry{key, 0});
    };
    SceneDelta d;
    for (const Entry& e : current) {
        if (known(e.key)) continue;
        ++d.added;
        if (e.parent == 0 || known(e.parent)) ++d.copies;
    }
    // Nodes that stayed number current minus added: with 10 before and 12 now, 5 of them new, 7
    // stayed and 3 are gone.
    d.removed = previous.size() + d.added - current.size();
    std::swap(previous, current);
    return d;
}

} // namespace hr
