#pragma once

#include "platform/render/Material.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hr {

/// Named shared materials, alive for the whole process (a change shows on every user, now and later).
class MaterialLibrary {
public:
    /// The material of that name; the first request creates it with `initial`. Allocates only then.
    Material& get(std::string_view name, const Material& initial = {});
    /// The material if it exists, else nullptr. Allocates nothing.
    Material* find(std::string_view name);
    std::size_t size() const { return materials.size(); }

private:
    // Looked up by string_view as it is: asking for a material every copy builds no key.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_map<std::string, std::unique_ptr<Material>, NameHash, std::equal_to<>> materials;
};

} // namespace hr
