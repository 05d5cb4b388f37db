// SPDX-License-Identifier: MIT
#include "cli/file_identity.hpp"

#include "cli/full_path.hpp"

#include <cstdint>
#include <optional>
#include <string>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace vexa {

namespace {

// A file as the system knows it: device and inode, or volume serial number and file index.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const Identity& other) const {
        return device == other.device && file == other.file;
    }
};

#if defined(_WIN32)
std::optional<Identity> identity_of_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) {
        return std::nullopt;
    }
    // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined. High 1 and low 5 give 4294967301.
    return Identity{info.dwVolumeSerialNumber,
                    std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}
#endif

// On Windows a folder has an identity only when folders_too is set (a folder opens only with
// backup semantics); elsewhere it always has one.
std::optional<Identity> identity_of(const char* name, bool folders_too) {
#if defined(_WIN32)
    // Access 0 asks only for the file's attributes, not its contents, and the full sharing flags
    // let the open succeed beside other handles that read, write or delete.
    const HANDLE handle = CreateFileA(
        name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        folders_too ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<Identity> identity = identity_of_handle(handle);
    CloseHandle(handle);
    return identity;
#else
    (void)folders_too;
    struct stat info {};
    if (stat(name, &info) != 0) {
        return std::nullopt;
    }
    return Identity{static_cast<std::uint64_t>(info.st_dev),
                    static_cast<std::uint64_t>(info.st_ino)};
#endif
}

std::optional<Identity> identity_of(std::FILE* file) {
#if defined(_WIN32)
    // The handle still belongs to the stream, so it is not closed here, unlike the one identity_of
    // opens by name.
    return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
#else
    struct stat info {};
    if (fstat(fileno(file), &info) != 0) {
        return std::nullopt;
    }
    return Identity{static_cast<std::uint64_t>(info.st_dev),
                    static_cast<std::uint64_t>(info.st_ino)};
#endif
}

// Folds A to Z in place by adding 0x20, so 0x41 becomes 0x61; bytes outside that range stay as
// they are, whatever the locale.
void fold_case(std::string& path) {
    for (char& c : path) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 0x20);
        }
    }
}

} // namespace

// Asks the stream first and looks the name up only if that worked. When either has no identity the
// answer is false, so a name that does not exist yet never matches.
bool is_open_file(std::FILE* file, const char* name) {
    const std::optional<Identity> open = identity_of(file);
    const std::optional<Identity> named = open ? identity_of(name, true) : std::nullopt;
    return open && named && *open == *named;
}

// The prefixes keep the two sorts of key apart: device 5 and file 12 give "i:5:12", a name without
// an identity "p:" and its path. A name's key changes once its file comes into being, so compare
// keys taken in the same state.
std::string file_key(const char* name) {
    if (const std::optional<Identity> identity = identity_of(name, false)) {
        return "i:" + std::to_string(identity->device) + ":" + std::to_string(identity->file);
    }
    const std::optional<std::string> path = full_path(name);
    // When no full path can be had, the name as given stands in for it, and two spellings of one
    // place then get different keys.
    std::string key = "p:" + (path ? *path : std::string(name));
    fold_case(key);
    return key;
}

// The result starts as missing with size 0, and each early return relies on that: a failed query
// returns it untouched, a folder changes only the kind.
FileKind file_kind(const char* name) {
    FileKind kind;
#if defined(_WIN32)
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (GetFileAttributesExA(name, GetFileExInfoStandard, &info) == 0) {
        return kind;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        kind.kind = FileKind::Kind::folder;
        return kind;
    }
    kind.size = std::uintmax_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
#else
    struct stat info {};
    if (stat(name, &info) != 0) {
        return kind;
    }
    if (S_ISDIR(info.st_mode)) {
        kind.kind = FileKind::Kind::folder;
        return kind;
    }
    // A negative st_size would turn into a huge unsigned number, so it counts as 0.
    kind.size = info.st_size > 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
#endif
    kind.kind = FileKind::Kind::file;
    return kind;
}

// Paths are compared first because that also works for names that do not exist yet. With the
// folding, "Pic.bmp" and "pic.bmp" in one folder count as the same file on every system.
bool same_file(const char* infile, const char* outfile) {
    std::optional<std::string> in_path = full_path(infile);
    std::optional<std::string> out_path = full_path(outfile);
    if (in_path && out_path) {
        fold_case(*in_path);
        fold_case(*out_path);
        if (*in_path == *out_path) {
            return true;
        }
    }
    // Links and other names of one file are caught by the file itself.
    const std::optional<Identity> in = identity_of(infile, false);
    // An input without an identity settles the answer as false, so the output is not looked up.
    const std::optional<Identity> out = in ? identity_of(outfile, false) : std::nullopt;
    return in && out && *in == *out;
}

} // namespace vexa
