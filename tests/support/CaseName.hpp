#pragma once

#include <gtest/gtest.h>

#include <string>

namespace hr {

/// Names each case of a parameterised suite after its `name` field (the last argument of
/// INSTANTIATE_TEST_SUITE_P); a character gtest does not take in a name, as in "grow-walking", becomes '_'.
struct CaseName {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        std::string name = info.param.name;
        for (char& c : name) {
            const bool letterOrDigit =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!letterOrDigit) c = '_';
        }
        return name;
    }
};

} // namespace hr
