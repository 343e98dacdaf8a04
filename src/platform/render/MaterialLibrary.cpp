/*
 * Finds materials by name in a hash map, creating missing ones; each sits behind its own
 * unique_ptr, so references handed out survive rehashing.
 */
#include "platform/render/MaterialLibrary.hpp"

namespace hr {

Material& MaterialLibrary::get(std::string_view name, const Material& initial) {
    auto it = materials.find(name);
    if (it == materials.end())
        it = materials.emplace(std::string(name), std::make_unique<Material>(initial)).first;
    return *it->second;
}

Material* MaterialLibrary::find(std::string_view name) {
    const auto it = materials.find(name);
    return it == materials.end() ? nullptr : it->second.get();
}

} // namespace hr
