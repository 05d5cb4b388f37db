// SPDX-License-Identifier: MIT
// The picture file formats, each behind the same small interface, and the one table that lists
// them. A reader is chosen by the file's first bytes, never by its name; a writer by the
// output name's extension. A new format is a folder of its own and a row in the table.
#pragma once

#include <vexa/vexa.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vexa {

class InStream;

struct FileFormat {
    const char* name; // "BMP", "PNG", ...
    // Whether a file that begins with these bytes is of this format. size is the smaller of
    // format_head_size() and the file's length.
    bool (*recognise)(const std::uint8_t* head, std::size_t size);
    // A source of the picture on the stream, which stands at the file's first byte and must
    // outlive the source. Every refusal names the stream.
    Expected<std::unique_ptr<RowSource>> (*open)(InStream& in);
    // The writer of the reduced picture to out; null for a format that is only read.
    std::unique_ptr<IndexSink> (*sink)(ByteSink& out);
    // The output name extensions (lower case, with the dot) that ask for this format, ended by
    // null; null for none.
    const char* const* extensions;
    // For input that cannot be read twice, such as a pipe: the bytes the whole file takes, as
    // its first format_head_size bytes (or fewer, at the end of a short file) tell; 0 when only
    // the decoder knows, and then the input is needed for as long as the decoder reads.
    std::uint64_t (*stored_size)(const std::uint8_t* head, std::size_t size);
};

// Every format built in, BMP first.
std::span<const FileFormat> file_formats();

// The most bytes any format looks at to recognise a file or to tell its size.
inline constexpr std::size_t format_head_size = 64;

// The format of a file that begins with head. A file that no format recognises is read as a
// BMP, whose reader refuses it as it always has.
const FileFormat& input_format(const std::uint8_t* head, std::size_t size);

// The format an output name asks for by its extension, in any letter case; BMP for any other.
const FileFormat& output_format(const char* name);

// Recognises the stream's format from its first bytes, puts the stream back at its start and
// opens the format's source on it.
Expected<std::unique_ptr<RowSource>> open_any_source(InStream& in);

} // namespace vexa
