// SPDX-License-Identifier: MIT
// -pal texts that name palette files: "@FILE" stands for the file's colours, entries without
// slot numbers, at its place among the text's own entries.
#include "cli/command_line.hpp"
#include "cli/public_options.hpp"

#include <vexa/vexa.h>

#include <cstdio>
#include <memory>
#include <new>

namespace vexa {

namespace {

Status refused(Code code, std::string detail = {}) {
    Status status;
    status.code = code;
    status.detail = std::move(detail);
    return status;
}

// Appends the file's colours to entries as a palette text's entries without a slot, and their
// number to count. More than a palette can hold are not appended: count says so.
Status append_palette_file(const std::string& path, std::string& entries, std::size_t& count) {
    vexa_palette_entry colours[256];
    std::size_t in_file = 0;
    vexa_error* error = nullptr;
    const vexa_status read = vexa_palette_file_read(path.c_str(), colours, 256, &in_file, &error);
    if (read != VEXA_OK) {
        Status status = status_of(read, error);
        vexa_error_free(error);
        return status;
    }
    count += in_file;
    for (std::size_t i = 0; i < in_file && i < 256; ++i) {
        char entry[8];
        if (colours[i].reserved != 0) {
            std::snprintf(entry, sizeof entry, "x,");
        } else {
            std::snprintf(entry, sizeof entry, "%02x%02x%02x,", colours[i].r, colours[i].g,
                          colours[i].b);
        }
        entries += entry;
    }
    return {};
}

} // namespace

std::vector<PalPiece> pal_pieces(const std::string& text) {
    std::vector<PalPiece> pieces;
    bool any_file = false;
    std::size_t start = 0; // where the text piece being gathered begins
    std::size_t at = 0;    // an entry's first character
    while (at < text.size()) {
        const std::size_t comma = text.find(',', at);
        const std::size_t end = comma == std::string::npos ? text.size() : comma;
        if (text[at] == '@') {
            if (start < at) {
                pieces.push_back(PalPiece{false, text.substr(start, at - start), start});
            }
            pieces.push_back(PalPiece{true, text.substr(at + 1, end - at - 1), at + 1});
            any_file = true;
            start = end == text.size() ? end : end + 1;
        }
        at = end == text.size() ? end : end + 1;
    }
    if (!any_file) {
        return {};
    }
    if (start < text.size()) {
        pieces.push_back(PalPiece{false, text.substr(start), start});
    }
    return pieces;
}

Status load_pal_files(CommandLine& line) {
    if (line.pal_text.empty()) {
        return {};
    }
    // The entries in their order as one palette text: the text's own as typed, and each file's
    // colours as entries without a slot number (a reserved one as x, whose colour no run uses).
    std::string entries;
    std::size_t count = 0;
    for (const PalPiece& piece : pal_pieces(line.pal_text)) {
        if (piece.file) {
            Status read = append_palette_file(piece.text, entries, count);
            if (!read) {
                return read;
            }
        } else {
            std::size_t in_text = 0;
            if (vexa_palette_text_check(piece.text.c_str(), &in_text, nullptr) != VEXA_OK) {
                return refused(Code::bad_pal, "-pal");
            }
            entries += piece.text;
            count += in_text;
        }
        // No palette has more slots than a -pal text can name.
        if (count > 256) {
            return refused(Code::slot_beyond_size);
        }
    }
    const OptionsHandle placed(vexa_options_new());
    if (placed == nullptr) {
        throw std::bad_alloc();
    }
    if (vexa_options_set_palette_text(placed.get(), entries.c_str()) != VEXA_OK) {
        return refused(Code::bad_pal, "-pal");
    }
    Expected<std::vector<PalEntry>> parsed = parse_pal(entries);
    if (!parsed) {
        return refused(Code::bad_pal, "-pal");
    }
    line.options.pal = std::move(*parsed);
    Options& options = line.options;
    if (!options.sysc && options.psiz == -1 && options.bit == -1) {
        // The palette holds every slot the entries fill, when that is a size the tool makes.
        const int span = vexa_options_palette_span(placed.get());
        int low = 0;
        int high = 0;
        vexa_setting_range(VEXA_SETTING_COLORS, &low, &high);
        if (span >= low && span <= high) {
            options.psiz = static_cast<std::int16_t>(span);
        }
    }
    return {};
}

} // namespace vexa
