// Text helpers that several parts of the platform layer share. Not installed.
#pragma once

#include <string_view>
#include <vector>

namespace platform_internal {

// The parts of a list between its separators (any of the characters of separators), in order
// and without the empty ones, as views into text, which must outlive them.
inline std::vector<std::string_view> SplitList(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace platform_internal
