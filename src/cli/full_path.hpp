// SPDX-License-Identifier: MIT
// Full path of a file name, for telling whether two names designate one file.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vexa {

struct PathRules {
    bool drives;      // "X:" designates a drive, each drive with its own current directory
    bool double_byte; // the second byte of a Shift-JIS character is never a separator
    char separator;   // separator written between segments of the result
};

inline constexpr PathRules posix_path_rules{false, false, '/'};
inline constexpr PathRules windows_path_rules{true, true, '\\'};

// Current directory of a drive (an upper-case letter, or 0 without drives), or nothing.
using CurrentDirectory = std::function<std::optional<std::string>(char drive)>;

// The path arithmetic alone: both / and \ separate, "." is dropped, ".." removes the segment
// before it (climbing above the root fails), a trailing separator is dropped except after a
// bare drive. current_drive is the drive of names without one (ignored without drives).
std::optional<std::string> full_path_with(const std::string& name, const PathRules& rules,
                                          const CurrentDirectory& current_directory,
                                          char current_drive);

// The same with this system's rules and its current directories.
std::optional<std::string> full_path(const char* name);

} // namespace vexa
