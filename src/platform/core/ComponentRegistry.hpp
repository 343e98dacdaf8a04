#pragma once

#include "platform/core/BlockPool.hpp"
#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/TemplateRef.hpp"

#include <glm/glm.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace hr {

class Node;
class Scene;

/// Kinds of scene-settable fields.
enum class FieldKind { Bool, Int, Float, String, Choice, Vec3, Color, Node, NodeList, Template };

/// One scene-settable field: its name in the file, its kind, and where it lives in the component.
struct FieldInfo {
    std::string name;
    FieldKind kind;
    std::function<void*(Component&)> access;
    std::vector<std::string> choices; // for Choice: the allowed strings
};

/// A named operation that UI buttons can be wired to (e.g. "StartGame").
struct ActionInfo {
    std::string name;
    std::function<void(Component&)> invoke;
};

/// A registered component type: how to make one, copy one, and the fields a scene may set.
struct ComponentType {
    std::string name;
    std::type_index type = typeid(void);
    /// A new one, in `pool`'s blocks or (null) on the heap.
    std::function<std::unique_ptr<Component>(BlockPool*)> create;
    /// A copy of a component of this type, in `pool`'s blocks.
    std::function<std::unique_ptr<Component>(const Component&, BlockPool& pool)> clone;
    std::vector<FieldInfo> fields;
    std::vector<ActionInfo> actions;
    const FieldInfo* field(std::string_view fieldName) const;
    const ActionInfo* action(std::string_view actionName) const;
};

/// The component types that scene and template files may name. Each type declares its fields once;
/// that one declaration serves loading, validation, `check`, copying templates and error messages.
class ComponentRegistry {
public:
    template <class T> class Builder {
    public:
        explicit Builder(ComponentType& type) : type(&type) {}
        /// Declares a field; the kind follows the member's type.
        template <class M> Builder& field(std::string name, M T::*member) {
            type->fields.push_back({std::move(name), kindOf<M>(), accessor(member), {}});
            return *this;
        }
        /// Declares a string field that takes one of a fixed set of values.
        Builder& choice(std::string name, std::string T::*member, std::vector<std::string> choices) {
            type->fields.push_back(
                {std::move(name), FieldKind::Choice, accessor(member), std::move(choices)});
            return *this;
        }
        /// Declares a public operation without arguments that buttons may be wired to.
        Builder& action(std::string name, void (T::*method)()) {
            type->actions.push_back(
                {std::move(name), [method](Component& c) { (static_cast<T&>(c).*method)(); }});
            return *this;
        }
        /// Declares a glm::vec4 member as a colour (array of 3 or 4 numbers 0..1, or "#rrggbb[aa]").
        Builder& color(std::string name, glm::vec4 T::*member) {
            type->fields.push_back({std::move(name), FieldKind::Color, accessor(member), {}});
            return *this;
        }

    private:
        template <class M> static std::function<void*(Component&)> accessor(M T::*member) {
            return [member](Component& c) -> void* { return &(static_cast<T&>(c).*member); };
        }
        template <class M> static constexpr FieldKind kindOf() {
            if constexpr (std::is_same_v<M, bool>)
                return FieldKind::Bool;
            else if constexpr (std::is_same_v<M, int>)
                return FieldKind::Int;
            else if constexpr (std::is_same_v<M, float>)
                return FieldKind::Float;
            else if constexpr (std::is_same_v<M, std::string>)
                return FieldKind::String;
            else if constexpr (std::is_same_v<M, glm::vec3>)
                return FieldKind::Vec3;
            else if constexpr (std::is_same_v<M, glm::vec4>)
                return FieldKind::Color;
            else if constexpr (std::is_same_v<M, NodeRef>)
                return FieldKind::Node;
            else if constexpr (std::is_same_v<M, std::vector<NodeRef>>)
                return FieldKind::NodeList;
            else if constexpr (std::is_same_v<M, TemplateRef>)
                return FieldKind::Template;
            else
                static_assert(sizeof(M) == 0, "unsupported field type");
        }
        ComponentType* type;
    };

    /// Registers T under `name` (the "type" in files). T must be default-constructible and copyable.
    template <class T> Builder<T> add(std::string name) {
        auto type = std::make_unique<ComponentType>();
        type->name = name;
        type->type = typeid(T);
        // Pooled blocks are aligned as operator new aligns, and no further.
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned component type");
        type->create = [](BlockPool* pool) {
            return std::unique_ptr<Component>(pool ? new (*pool) T() : new T());
        };
        type->clone = [](const Component& c, BlockPool& pool) {
            return std::unique_ptr<Component>(new (pool) T(static_cast<const T&>(c)));
        };
        ComponentType& ref = *type;
        byType[typeid(T)] = &ref;
        byName[name] = &ref;
        types.push_back(std::move(type));
        return Builder<T>(ref);
    }

    const ComponentType* find(std::string_view name) const;
    const ComponentType* find(const std::type_info& type) const;
    const std::vector<std::unique_ptr<ComponentType>>& all() const { return types; }
    /// The first component on `node` that offers the action, or nullptr; `out` receives the action.
    Component* findAction(const Node& node, std::string_view actionName, const ActionInfo*& out) const;
    /// Makes a component of a registered type, named so that copies and messages know it; in `pool`'s
    /// blocks when given (a scene's componentPool(), so that its memory is reused once it is removed).
    std::unique_ptr<Component> create(const ComponentType& type, BlockPool* pool = nullptr) const;
    /// Lets `scene` copy registered components and remap their node references inside copied trees.
    void install(Scene& scene) const;

private:
    std::vector<std::unique_ptr<ComponentType>> types;
    std::unordered_map<std::type_index, ComponentType*> byType;
    std::unordered_map<std::string, ComponentType*> byName;
};

} // namespace hr
