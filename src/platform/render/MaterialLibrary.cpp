/*
 * Keeps one material per name, at an address that stays valid as the map grows.
 */
#include "platform/render/MaterialLibrary.hpp"

namespace hr {

Material& MaterialLibrary::get(std::string_view name, const Material& initial) {
    const std::string key(name);
    auto it = materials.find(key);
    // For a name that already exists, `initial` is ignored.
    if (it == materials.end()) it = materials.emplace(key, std::make_unique<Material>(initial)).first;
    return *it->second;
}

Material* MaterialLibrary::find(std::string_view name) {
    const auto it = materials.find(std::string(name));
    return it == materials.end() ? nullptr : it->second.get();
}

} // namespace hr
