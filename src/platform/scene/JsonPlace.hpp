#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hr {

/// Where a value sits in a JSON document, kept as a chain of parts on the reader's stack and spelled out
/// as a JSON pointer only when a problem is reported: a level has tens of thousands of values, and nearly
/// all of them are fine.
///
/// A place refers to its parent and its member name without copying them: it lives no longer than the
/// call that made it, and the document (or string) its name comes from outlives it.
class JsonPlace {
public:
    /// The document's root ("").
    JsonPlace() = default;
    /// A place whose pointer is already spelled out (kept by reference).
    explicit JsonPlace(const std::string& spelled) : spelled(&spelled) {}

    /// The member `name` of the object here.
    JsonPlace member(std::string_view name) const& { return JsonPlace(this, name, kNoIndex); }
    /// The element `index` of the array here.
    JsonPlace item(std::size_t index) const& { return JsonPlace(this, {}, index); }
    // A place made from a temporary would outlive it: name each step that has a further step.
    JsonPlace member(std::string_view) const&& = delete;
    JsonPlace item(std::size_t) const&& = delete;

    /// The JSON pointer ("/nodes/3/components/0/mesh"), member names escaped.
    std::string str() const;

private:
    static constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);
    JsonPlace(const JsonPlace* parent, std::string_view name, std::size_t index)
        : parent(parent), name(name), index(index) {}
    void append(std::string& out) const;

    const JsonPlace* parent = nullptr;
    const std::string* spelled = nullptr;
    std::string_view name;
    std::size_t index = kNoIndex;
};

} // namespace hr
