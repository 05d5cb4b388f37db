// SPDX-License-Identifier: MIT
#include "formats/file_formats.hpp"

#include "bmp/bmp_input.hpp"
#include "bmp/bmp_output.hpp"
#include "formats/pnm/pnm_source.hpp"
#include "model/run_context.hpp"
#include "platform/streams.hpp"

#if defined(VEXA_HAVE_PNG)
#include "png/png_sink.hpp"
#include "png/png_source.hpp"
#endif
#if defined(VEXA_HAVE_JPEG)
#include "formats/jpeg/jpeg_source.hpp"
#endif

#include <cstring>
#include <new>

namespace vexa {

namespace {

// The size is tested first, so that a file of one byte or none is not read past its end.
bool bmp_recognise(const std::uint8_t* head, std::size_t size) {
    return size >= 2 && head[0] == 'B' && head[1] == 'M';
}

Expected<std::unique_ptr<RowSource>> bmp_open(InStream& in, std::uint64_t max_pixels) {
    auto source = std::make_unique<BmpSource>();
    if (Status status = source->open(in); !status) {
        return status;
    }
    const SourceInfo& info = source->info();
    // The dimensions are known only once the header has been read, so the limit is tested after
    // open(). The check is given numbers only, hence the name is filled in here.
    if (Status status = check_pixel_count(info.width, info.height, max_pixels); !status) {
        status.name = in.name();
        return status;
    }
    return std::unique_ptr<RowSource>(std::move(source));
}

std::unique_ptr<IndexSink> bmp_make_sink(ByteSink& out, const std::string& /*name*/) {
    return std::make_unique<BmpSink>(out);
}

#if defined(VEXA_HAVE_PNG)
bool png_recognise(const std::uint8_t* head, std::size_t size) {
    return has_png_signature(head, size);
}

Expected<std::unique_ptr<RowSource>> png_open(InStream& in, std::uint64_t max_pixels) {
    return open_png_source(in, max_pixels);
}

// Must be in lower case, since ends_with() folds only the name, and must end with null, which
// stops the loop in output_format().
constexpr const char* png_extensions[] = {".png", nullptr};
#endif

// The readers that recognise their files come first; the BMP reader, which also takes every
// file that none of them recognises, is the first row.
constexpr FileFormat formats[] = {
    {"BMP", bmp_recognise, bmp_open, bmp_make_sink, nullptr, nullptr},
#if defined(VEXA_HAVE_PNG)
    {"PNG", png_recognise, png_open, png_sink, png_sink_takes, png_extensions},
#endif
#if defined(VEXA_HAVE_JPEG)
    {"JPEG", has_jpeg_signature, open_jpeg_source, nullptr, nullptr, nullptr},
#endif
    {"PNM", has_pnm_signature, open_pnm_source, nullptr, nullptr, nullptr},
};

// Unlike std::tolower, this does not depend on the locale and takes negative char values.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares the tail of the name: for "Out.PNG" (7 characters) and ".png" (4), the comparison
// starts at index 3. A shorter name is turned away first, as its tail would begin before the name
// does.
bool ends_with(const char* name, std::size_t length, const char* extension) {
    const std::size_t size = std::strlen(extension);
    if (length < size) {
        return false;
    }
    const char* end = name + length - size;
    for (std::size_t i = 0; i < size; ++i) {
        if (lower(end[i]) != extension[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

// The span refers to the constant table, so it stays valid for the whole run.
std::span<const FileFormat> file_formats() {
    return formats;
}

// The first row that accepts the bytes wins, so the table's order decides if two formats accept
// the same start.
const FileFormat& input_format(const std::uint8_t* head, std::size_t size) {
    for (const FileFormat& format : formats) {
        if (format.recognise(head, size)) {
            return format;
        }
    }
    return formats[0];
}

// A row needs both a writer and extensions to be chosen by name. The BMP row has no extensions and
// is reached only by the last return, so "a.bmp" and "a.jpg" both give BMP.
const FileFormat& output_format(const char* name) {
    const std::size_t length = std::strlen(name);
    for (const FileFormat& format : formats) {
        if (format.sink == nullptr || format.extensions == nullptr) {
            continue;
        }
        for (const char* const* extension = format.extensions; *extension != nullptr; ++extension) {
            if (ends_with(name, length, *extension)) {
                return format;
            }
        }
    }
    return formats[0];
}

Expected<std::unique_ptr<RowSource>> open_any_source(InStream& in, std::uint64_t max_pixels) {
    // A file shorter than the array fills only its first bytes; got tells the recognisers how many
    // count.
    std::uint8_t head[format_head_size];
    const std::size_t got = in.read(head, sizeof head);
    // A short read is normal for a small file, so only the stream's error tells a failed read from
    // the end of the file.
    if (in.error() != 0) {
        return system_failure(in.name(), in.error());
    }
    if (!in.seek(0)) {
        return system_failure(in.name(), in.error());
    }
    // Opening a source allocates; running out of memory there becomes a status like the other
    // refusals instead of leaving as an exception.
    try {
        return input_format(head, got).open(in, max_pixels);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

} // namespace vexa
