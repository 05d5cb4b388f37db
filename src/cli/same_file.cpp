// SPDX-License-Identifier: MIT
#include "cli/batch.hpp"
#include "cli/driver.hpp"
#include "platform/full_path.hpp"

#include <string>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace vexa {

namespace {

// Folds the letters A to Z only; other bytes, such as those of UTF-8 letters, stay as they are.
void fold_case(std::string& path) {
    for (char& c : path) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 0x20);
        }
    }
}

#if defined(_WIN32)
// A file is its volume's serial number and its index on that volume, whatever name reached it.
bool file_identity(const char* name, BY_HANDLE_FILE_INFORMATION& info) {
    // An access of 0 asks for the file's attributes only, not its contents, and the full sharing
    // flags let others keep it open. OPEN_EXISTING makes sure that the check never creates the
    // file.
    const HANDLE file = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known;
}
#endif

// False also when either file cannot be looked up, as with an output that does not exist yet.
bool same_existing_file(const char* a, const char* b) {
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    if (!file_identity(a, first) || !file_identity(b, second)) {
        return false;
    }
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
#else
    struct stat first {};
    struct stat second {};
    if (stat(a, &first) != 0 || stat(b, &second) != 0) {
        return false;
    }
    // An inode number is unique only within its device, so both must match. stat follows symbolic
    // links, so a link equals its target.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#endif
}

} // namespace

// The prefix keeps the two kinds of key apart: device 5 and inode 12 give "i:5:12", while a
// missing file with the full path /tmp/Out.png gives "p:/tmp/out.png". A file's key changes once
// it is created, so keys to be compared should be taken in the same state.
std::string file_key(const char* name) {
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION info{};
    if (file_identity(name, info)) {
        return "i:" + std::to_string(info.dwVolumeSerialNumber) + ":" +
               std::to_string(info.nFileIndexHigh) + ":" + std::to_string(info.nFileIndexLow);
    }
#else
    struct stat status {};
    if (stat(name, &status) == 0) {
        return "i:" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    }
#endif
    std::optional<std::string> path = full_path(name);
    std::string key = "p:" + (path ? *path : std::string(name));
    fold_case(key);
    return key;
}

// The paths are compared first because they also work for files that do not exist yet, which have
// no identity to compare. If either path is unavailable, the identity alone decides.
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
    return same_existing_file(infile, outfile);
}

} // namespace vexa
