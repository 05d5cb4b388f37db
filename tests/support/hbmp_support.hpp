// SPDX-License-Identifier: MIT
// Helpers for the BMP input and output tests: calling the header, reader and writer routines
// directly on a file, with the console captured.
#pragma once

#include "bmp/bmp_input.hpp"
#include "model/run_context.hpp"
#include "platform/streams.hpp"
#include "support/bmp_builder.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexa::test {

// The tool's messages in UTF-8; the captured Shift-JIS bytes are compared after decoding.
inline const std::string kNotBmp = ": BMP形式ファイルではありません。\n";
inline const std::string kUnsupported = ": 未対応のBMP形式ファイルです。\n";
inline const std::string kCompressed = ": 圧縮方式のBMP形式ファイルです。\n";
inline const std::string kDataShort = ": 画像データが不足しています。\n";
inline const std::string kInternal = "内部処理が不正です。\n";

// What a routine that may fail left behind: its failure reported as the tool reports it.
struct Outcome {
    bool ended = false; // the routine failed
    int status = 0;
    std::string out;
    std::string err; // raw bytes
};

// Runs body with the console captured; a failed Status is reported and noted.
Outcome capture_run(const std::function<Status()>& body);

// Opens path as the input named name (as typed) and reads its header and colour table into
// image; extra work on the open stream and the source may follow in then.
Outcome read_input(const std::string& path, const std::string& name, ImageDesc& image,
                   const std::function<Status(InStream&)>& then = nullptr);

// Keeps every byte a sink is given, in memory.
class Bytes : public ByteSink {
  public:
    Status write(const std::uint8_t* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return {};
    }
    std::vector<std::uint8_t> bytes;
};

// Little-endian fields of a byte buffer.
std::uint32_t get_le32(const std::vector<std::uint8_t>& bytes, std::size_t at);
std::uint16_t get_le16(const std::vector<std::uint8_t>& bytes, std::size_t at);
void set_le32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);
void set_le16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value);

// y = 3R + 6G + B, cr = 5(R - G), cb = 5(2B - R - G) / 2, worked out here on its own.
struct Ycc3 {
    int y, cr, cb;
    bool operator==(const Ycc3&) const = default;
};
Ycc3 ycc_of(const Rgb& c);

} // namespace vexa::test
