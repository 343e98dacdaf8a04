#pragma once

#include <map>
#include <string>
#include <string_view>

namespace hr {

/// Named event counters of a run (coins collected, obstacles broken, ...), read by sim summaries and tests.
class Counters {
public:
    void add(std::string_view name, int amount = 1) {
        auto it = values.find(name);
        if (it == values.end()) it = values.emplace(std::string(name), 0).first;
        it->second += amount;
    }
    int get(std::string_view name) const {
        const auto it = values.find(name);
        return it == values.end() ? 0 : it->second;
    }
    void clear() { values.clear(); }

private:
    std::map<std::string, int, std::less<>> values;
};

} // namespace hr
