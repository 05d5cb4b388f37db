// SPDX-License-Identifier: MIT
#include "cli/driver.hpp"
#include "platform/full_path.hpp"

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

// Tells whether two file names lead to the same file, by their text first and then by the file
// system. same_file resolves both names with full_path, folds ASCII capitals to small letters and
// compares the results. When these differ, or a name has no full path, same_existing_file compares
// the identities the system reports, which also match across links.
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
    // Access 0 requests neither reading nor writing, which is enough for querying the file's
    // identity.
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
    // An output not yet created has no identity to query, so the pair counts as different files.
    if (stat(a, &first) != 0 || stat(b, &second) != 0) {
        return false;
    }
    // Inode numbers can repeat between devices, so the device must match too.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#endif
}

} // namespace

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
