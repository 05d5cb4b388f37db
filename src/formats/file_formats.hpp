// SPDX-License-Identifier: MIT
// The picture file formats, each behind the same small interface, and the one table that lists
// them. A reader is chosen by the file's first bytes, never by its name; a writer by the
// output name's extension. A new format is a folder of its own and a row in the table.
#pragma once

#include "types/vexa_types.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vexa {

class InStream;

struct FileFormat {
    const char* name; // "BMP", "PNG", ...
    // Whether a file that begins with these bytes is of this format. size is the smaller of
    // format_head_size() and the file's length.
    bool (*recognise)(const std::uint8_t* head, std::size_t size);
    // A source of the picture on the stream, which stands at the file's first byte and must
    // outlive the source. Every refusal names the stream; a picture of more than max_pixels
    // pixels (0: no limit) is refused (too_many_pixels) before its pixels are read.
    Expected<std::unique_ptr<RowSource>> (*open)(InStream& in, std::uint64_t max_pixels);
    // The writer of the reduced picture to out, the file name (for its statuses); null for a
    // format that is only read.
    std::unique_ptr<IndexSink> (*sink)(ByteSink& out, const std::string& name);
    // Whether the format can hold a picture of this height (a refusal names the file); null
    // when it holds any.
    Status (*takes)(std::uint32_t height, const std::string& name);
    // The output name extensions (lower case, with the dot) that ask for this format, ended by
    // null; null for none.
    const char* const* extensions;
};

// Every format built in, BMP first.
std::span<const FileFormat> file_formats();

// The most bytes any format looks at to recognise a file.
inline constexpr std::size_t format_head_size = 16;

// The format of a file that begins with head. A file that no format recognises is read as a
// BMP, whose reader refuses it as it always has.
const FileFormat& input_format(const std::uint8_t* head, std::size_t size);

// The format an output name asks for by its extension, in any letter case; BMP for any other.
const FileFormat& output_format(const char* name);

// Recognises the stream's format from its first bytes, puts the stream back at its start and
// opens the format's source on it.
Expected<std::unique_ptr<RowSource>> open_any_source(InStream& in, std::uint64_t max_pixels);

} // namespace vexa
