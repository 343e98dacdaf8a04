#pragma once

#include "platform/render/Material.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hr {

/// Named shared materials, alive for the whole process (a change shows on every user, now and later).
class MaterialLibrary {
public:
    /// The material of that name; the first request creates it with `initial`.
    Material& get(std::string_view name, const Material& initial = {});
    /// The material if it exists, else nullptr.
    Material* find(std::string_view name);
    std::size_t size() const { return materials.size(); }

private:
    std::unordered_map<std::string, std::unique_ptr<Material>> materials;
};

} // namespace hr
