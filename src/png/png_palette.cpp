// SPDX-License-Identifier: MIT
#include "png/png_palette.hpp"

#include "platform/input_file.hpp"

#include <spng.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vexa {

namespace {

// Turns the picture data of an indexed PNG into a list of palette entries. A palette path is first
// probed for the PNG signature: a match is checked and decoded here, and other files go to the
// general loader. For a PNG the header, the PLTE colours and then all the indices are read, and
// the highest index found sets the length of the list. Failures come back as statuses that name
// the path.
constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The indices are decoded whole; a palette file larger than this is no palette file.
constexpr std::size_t decoded_limit = std::size_t{256} << 20;

// unique_ptr does not call its deleter for a null pointer, so fclose never sees a failed open.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Only out_of_memory gets its system_error here; for Code::system_error the caller has to fill it
// in.
Status png_status(Code code, const std::string& name, std::string detail = {}) {
    Status status;
    status.code = code;
    status.name = name;
    status.detail = std::move(detail);
    if (code == Code::out_of_memory) {
        status.system_error = ENOMEM;
    }
    return status;
}

Status decoder_failure(int error, const std::string& name) {
    if (error == SPNG_EMEM) {
        return png_status(Code::out_of_memory, name);
    }
    const char* text = spng_strerror(error);
    return png_status(Code::bad_png, name, text != nullptr ? text : "undecodable");
}

// Finds the largest index in rows that are packed leftmost pixel first and padded to whole bytes.
// The depth must be 1, 2, 4 or 8, so that no index straddles two bytes.
std::uint32_t highest_index(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                            std::uint32_t height, int depth) {
    // Rounded up to whole bytes: 5 pixels of 2 bits take (10 + 7) / 8 = 2 bytes.
    const std::size_t stride = (std::size_t{width} * static_cast<unsigned>(depth) + 7) / 8;
    const unsigned mask = (1u << depth) - 1;
    std::uint32_t highest = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels.data() + y * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t bit = std::size_t{x} * static_cast<unsigned>(depth);
            // At depth 4, pixel 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half. At
            // depth 8 the shift is 0 throughout.
            const unsigned shift = 8 - static_cast<unsigned>(depth) - bit % 8;
            const std::uint32_t index = static_cast<std::uint32_t>(row[bit / 8] >> shift) & mask;
            highest = index > highest ? index : highest;
        }
    }
    return highest;
}

} // namespace

Expected<std::vector<PalEntry>> load_png_palette(const std::string& path) {
    try {
        const std::unique_ptr<std::FILE, FileCloser> file(open_input_file(path.c_str()));
        if (!file) {
            Status status = png_status(Code::system_error, path);
            status.system_error = errno;
            return status;
        }
        // Declared after file, so the context is freed before the file it reads from is closed.
        const std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
        if (!ctx) {
            return png_status(Code::out_of_memory, path);
        }
        // At most 16 MiB for one chunk and 64 MiB for the chunks the decoder keeps; set before the
        // first read, so that it covers the whole file.
        spng_set_chunk_limits(ctx.get(), std::size_t{16} << 20, std::size_t{64} << 20);
        if (const int error = spng_set_png_file(ctx.get(), file.get()); error != 0) {
            return decoder_failure(error, path);
        }
        spng_ihdr ihdr{};
        if (const int error = spng_get_ihdr(ctx.get(), &ihdr); error != 0) {
            return decoder_failure(error, path);
        }
        if (ihdr.color_type != SPNG_COLOR_TYPE_INDEXED) {
            return png_status(Code::bad_palette_file, path, "not an indexed picture");
        }
        spng_plte plte{};
        if (const int error = spng_get_plte(ctx.get(), &plte); error != 0) {
            return decoder_failure(error, path);
        }
        std::size_t size = 0;
        if (const int error = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size); error != 0) {
            return decoder_failure(error, path);
        }
        // Tested before the buffer is allocated, since the size follows from dimensions the file
        // itself declares.
        if (size > decoded_limit) {
            return png_status(Code::bad_palette_file, path, "a picture too large for a palette");
        }
        std::vector<std::uint8_t> pixels(size);
        // SPNG_FMT_PNG keeps the file's own depth, so the buffer holds packed indices, as
        // highest_index expects, and not colours.
        if (const int error = spng_decode_image(ctx.get(), pixels.data(), size, SPNG_FMT_PNG, 0);
            error != 0) {
            return decoder_failure(error, path);
        }
        // Without this test a picture with no pixels would still give one entry, as highest_index
        // returns 0 for it.
        if (ihdr.width == 0 || ihdr.height == 0) {
            return png_status(Code::empty_palette, path);
        }
        const std::uint32_t highest =
            highest_index(pixels, ihdr.width, ihdr.height, ihdr.bit_depth);
        std::vector<PalEntry> entries;
        for (std::uint32_t i = 0; i <= highest; ++i) {
            PalEntry entry;
            // With 4 colours in PLTE and a highest index of 5, six entries result and the last two
            // keep the default colour. Colours above the highest index are left out.
            if (i < plte.n_entries) {
                entry.color =
                    Color{plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue};
            }
            entries.push_back(entry);
        }
        return entries;
    } catch (const std::bad_alloc&) {
        return png_status(Code::out_of_memory, path);
    }
}

Expected<std::vector<PalEntry>> load_any_palette_file(const std::string& path) {
    // A glance at the signature; load_palette_file makes every other check itself.
    bool png = false;
    if (std::FILE* file = open_input_file(path.c_str())) {
        std::uint8_t head[8];
        // A file shorter than the signature is no PNG. One that cannot be opened leaves png false
        // as well, so load_palette_file gets to report it.
        png = std::fread(head, 1, sizeof head, file) == sizeof head &&
              std::memcmp(head, signature, sizeof head) == 0;
        std::fclose(file);
    }
    if (!png) {
        return load_palette_file(path);
    }
    // Checked as every palette file is (a regular file) before it is decoded here.
    if (Status checked = check_palette_source(path); !checked) {
        return checked;
    }
    return load_png_palette(path);
}

} // namespace vexa
