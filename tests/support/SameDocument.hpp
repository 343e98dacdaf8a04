#pragma once

// Shared by the fast JSON reader's test and the scene fuzz target, which both hold it against nlohmann's.

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>

namespace hr {

/// Equal with the same kind of number everywhere (json's == takes 1 == 1u == 1.0) and the same sign of zero.
inline bool sameDocument(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i.key() != j.key() || !sameDocument(*i, *j)) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameDocument(a[i], b[i])) return false;
        return true;
    }
    if (a.is_number_float()) {
        const double x = a.get<double>(), y = b.get<double>();
        return x == y && std::signbit(x) == std::signbit(y);
    }
    return a == b;
}

} // namespace hr
