// SPDX-License-Identifier: MIT
// Running the tool in the tests: in process (the library's entry) or as the built binary.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vexa::test {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the conversion in this process, with both channels captured. args excludes argv[0].
RunResult run_in_process(const std::vector<std::string>& args);

// Environment variables set for the binary, as name and value.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the built binary in working directory cwd (empty: the current one), with this process's
// environment and the variables given. VEXA_MESSAGES is left out unless given, so that the
// tests see the Shift-JIS texts whatever the shell they run from has chosen.
RunResult run_binary(const std::vector<std::string>& args, const std::string& cwd = "",
                     const Environment& environment = {});

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The tool's texts decoded from Shift-JIS to UTF-8 (through iconv), for readable comparisons.
std::string sjis_to_utf8(const std::string& bytes);
// And back: UTF-8 text as the Shift-JIS bytes the tool writes.
std::string utf8_to_sjis(const std::string& text);

} // namespace vexa::test
