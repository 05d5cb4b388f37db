// SPDX-License-Identifier: MIT
#include "cli/full_path.hpp"

#include <cerrno>
#include <new>
#include <vector>

#if defined(_WIN32)
#include <direct.h>
#else
#include <unistd.h>
#endif

namespace vexa {

namespace {

// Both characters count under either rule set, so a backslash splits a name with posix_path_rules
// too.
bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// These ranges begin a two-byte Shift-JIS character, whose second byte can be 0x5C, the code of
// the backslash. The parameter is unsigned because a plain char may be negative and would then
// miss both ranges.
bool is_lead_byte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

bool is_drive_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Changes ASCII letters only, whatever the locale, so "c:" and "C:" give the same prefix.
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Splits a path into its segments, keeping double-byte characters whole.
std::vector<std::string> split_segments(const std::string& path, bool double_byte) {
    std::vector<std::string> segments;
    std::string current;
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        // The second byte is taken along unexamined, so a 0x5C there does not split the segment. A
        // lead byte at the very end has no partner and is treated as a single byte.
        if (double_byte && is_lead_byte(static_cast<unsigned char>(c)) && i + 1 < path.size()) {
            current += c;
            current += path[++i];
            continue;
        }
        if (is_separator(c)) {
            segments.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The piece after the last separator is added even when empty: "/a//b/" gives "", "a", "",
    // "b", "". full_path_with() skips the empty ones.
    segments.push_back(current);
    return segments;
}

bool ends_in_separator(const std::string& path, bool double_byte) {
    if (path.empty()) {
        return false;
    }
    if (!is_separator(path.back())) {
        return false;
    }
    if (!double_byte) {
        return true;
    }
    // The last byte may be the second half of a double-byte character.
    size_t i = 0;
    // Whether a byte is a second half depends on what precedes it, so the scan must start at the
    // front. A path ending in 0x83 0x5C ends in one character, and the answer is false.
    bool last_is_single = false;
    while (i < path.size()) {
        if (is_lead_byte(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
            i += 2;
            last_is_single = false;
        } else {
            i += 1;
            last_is_single = true;
        }
    }
    return last_is_single;
}

} // namespace

std::optional<std::string> full_path_with(const std::string& name, const PathRules& rules,
                                          const CurrentDirectory& current_directory,
                                          char current_drive) {
    std::string prefix; // "X:" with drives, empty otherwise
    std::string rest = name;
    char drive = rules.drives ? upper(current_drive) : '\0';
    // "c:foo" becomes drive C with rest "foo", to be resolved against the current directory of C
    // rather than that of current_drive.
    if (rules.drives && name.size() >= 2 && is_drive_letter(name[0]) && name[1] == ':') {
        drive = upper(name[0]);
        rest = name.substr(2);
    }
    if (rules.drives) {
        prefix = std::string(1, drive) + ":";
    }

    std::string absolute; // the path below the prefix, starting with a separator
    // A rooted name such as "\foo" needs no current directory, only the drive's prefix. An empty
    // rest takes the other branch and yields the current directory itself.
    if (!rest.empty() && is_separator(rest[0])) {
        absolute = rest;
    } else {
        std::optional<std::string> directory = current_directory(drive);
        if (!directory) {
            return std::nullopt;
        }
        std::string below = *directory;
        // The prefix already holds the drive, so one given with the directory is cut off to keep
        // it from appearing twice.
        if (rules.drives && below.size() >= 2 && is_drive_letter(below[0]) && below[1] == ':') {
            below = below.substr(2);
        }
        if (below.empty() || !is_separator(below[0])) {
            return std::nullopt; // a current directory must itself be absolute
        }
        absolute = below;
        // Without this separator the directory's last segment and the name's first would merge:
        // "/a" and "b" must give "/a/b".
        if (!ends_in_separator(absolute, rules.double_byte)) {
            absolute += rules.separator;
        }
        absolute += rest;
    }

    std::vector<std::string> kept;
    for (const std::string& segment : split_segments(absolute, rules.double_byte)) {
        if (segment.empty() || segment == ".") {
            continue;
        }
        if (segment == "..") {
            // For "/a/../..", the first ".." removes "a" and the second finds nothing left, so the
            // whole name is refused rather than held at the root.
            if (kept.empty()) {
                return std::nullopt;
            }
            kept.pop_back();
            continue;
        }
        kept.push_back(segment);
    }

    std::string result = prefix;
    // With no segment left the loop below writes nothing, so the root gets its separator here: "/"
    // or "C:\".
    if (kept.empty()) {
        result += rules.separator;
    }
    for (const std::string& segment : kept) {
        result += rules.separator;
        result += segment;
    }
    return result;
}

// The name becomes a std::string, so it must not be null.
std::optional<std::string> full_path(const char* name) {
    // Memory running out is one more way of not forming a full path.
    try {
#if defined(_WIN32)
        const CurrentDirectory directory = [](char drive) -> std::optional<std::string> {
            char buffer[4096];
            // _getdcwd counts drives from 1 for A, so 'C' is passed as 3.
            if (_getdcwd(drive - 'A' + 1, buffer, sizeof buffer) == nullptr) {
                return std::nullopt;
            }
            return std::string(buffer);
        };
        // _getdrive uses the same count: 3 becomes 'C'. A result outside 1 to 26 falls back to
        // 'C'.
        const int current = _getdrive();
        const char drive =
            current >= 1 && current <= 26 ? static_cast<char>('A' + current - 1) : 'C';
        return full_path_with(name, windows_path_rules, directory, drive);
#else
        const CurrentDirectory directory = [](char) -> std::optional<std::string> {
            // The buffer doubles from 4096 bytes while getcwd reports ERANGE. The last size tried
            // is 2 MiB, the first above the limit of 1 << 20.
            std::vector<char> buffer(4096);
            while (getcwd(buffer.data(), buffer.size()) == nullptr) {
                // Only a directory longer than the buffer is worth another try.
                if (errno != ERANGE || buffer.size() > (1u << 20)) {
                    return std::nullopt;
                }
                buffer.resize(buffer.size() * 2);
            }
            return std::string(buffer.data());
        };
        return full_path_with(name, posix_path_rules, directory, '\0');
#endif
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace vexa
