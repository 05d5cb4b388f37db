#include "cli/driver.hpp"
#include "platform/full_path.hpp"

#include <sys/stat.h>

namespace vexa {

namespace {

void fold_case(std::string& path) {
    for (char& c : path) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 0x20);
        }
    }
}

bool same_existing_file(const char* a, const char* b) {
#if defined(_WIN32)
    (void)a;
    (void)b;
    return false;
#else
    struct stat first {};
    struct stat second {};
    if (stat(a, &first) != 0 || stat(b, &second) != 0) {
        return false;
    }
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
