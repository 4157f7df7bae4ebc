#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace vantrel
{
// A JSON number as a float. A value beyond a float's range is an infinity of its sign,
// which the settings' bounds turn into their default, as IEEE arithmetic would round it;
// the plain conversion of such a double to float is undefined.
inline float json_float(const nlohmann::json& value)
{
    // Integers and booleans convert as the library converts them, always in range.
    if (!value.is_number_float())
        return value.get<float>();
    const auto number = value.get<double>();
    if (std::abs(number) > std::numeric_limits<float>::max())
        return number > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(number);
}
} // namespace vantrel
