/*
 * Looks up registered component types by file name or by C++ type, and builds components from
 * them. Installing the registry on a scene gives it two hooks: one copies a component, the other
 * redirects the copy's node references. Both find the type from the object's dynamic type, and so
 * does the action search.
 */
#include "platform/core/ComponentRegistry.hpp"

#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"

namespace hr {

const FieldInfo* ComponentType::field(std::string_view fieldName) const {
    for (const FieldInfo& f : fields)
        if (f.name == fieldName) return &f;
    return nullptr;
}

const ActionInfo* ComponentType::action(std::string_view actionName) const {
    for (const ActionInfo& a : actions)
        if (a.name == actionName) return &a;
    return nullptr;
}

Component* ComponentRegistry::findAction(const Node& node, std::string_view actionName,
                                         const ActionInfo*& out) const {
    for (std::size_t i = 0; i < node.componentCount(); ++i) {
        Component* c = node.componentAt(i);
        // The dynamic type decides, so unregistered components are passed over and the search goes
        // on.
        if (const ComponentType* type = find(typeid(*c)))
            if (const ActionInfo* a = type->action(actionName)) {
                out = a;
                return c;
            }
    }
    out = nullptr;
    return nullptr;
}

const ComponentType* ComponentRegistry::find(std::string_view name) const {
    // The map is keyed by std::string, so the view is copied for the lookup.
    const auto it = byName.find(std::string(name));
    return it == byName.end() ? nullptr : it->second;
}

const ComponentType* ComponentRegistry::find(const std::type_info& type) const {
    const auto it = byType.find(std::type_index(type));
    return it == byType.end() ? nullptr : it->second;
}

std::unique_ptr<Component> ComponentRegistry::create(const ComponentType& type, BlockPool* pool) const {
    std::unique_ptr<Component> made = type.create(pool);
    // Points into the registry's own string, so the registry must outlive the component's use of
    // its name.
    made->registeredName = type.name.c_str();
    return made;
}

void ComponentRegistry::install(Scene& scene) const {
    // Both hooks capture this registry by pointer, so it must stay in place as long as the scene
    // may call them.
    scene.setCloneHook([this](const Component& c, BlockPool& pool) -> std::unique_ptr<Component> {
        const ComponentType* type = find(typeid(c));
        if (!type) return nullptr;
        std::unique_ptr<Component> made = type->clone(c, pool);
        // Component's copy constructor carries no identity over, so the name has to be set again
        // on the copy.
        made->registeredName = type->name.c_str();
        return made;
    });
    scene.setRemapHook([this](Component& copy, const std::function<NodeRef(const NodeRef&)>& map) {
        const ComponentType* type = find(typeid(copy));
        if (!type) return;
        for (const FieldInfo& f : type->fields) {
            if (f.kind == FieldKind::Node) {
                // The cast relies on the field's kind, which the builder derives from the member's
                // type.
                auto& ref = *static_cast<NodeRef*>(f.access(copy));
                ref = map(ref);
            } else if (f.kind == FieldKind::NodeList) {
                // Entries are replaced in place, so the list keeps its length and order.
                for (NodeRef& ref : *static_cast<std::vector<NodeRef>*>(f.access(copy)))
                    ref = map(ref);
            }
        }
    });
}

} // namespace hr
