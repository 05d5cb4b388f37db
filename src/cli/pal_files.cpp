// SPDX-License-Identifier: MIT
// -pal texts that name palette files: "@FILE" stands for the file's colours, entries without
// slot numbers, at its place among the text's own entries.
#include "cli/command_line.hpp"
#include "model/run_context.hpp"

#if defined(VEXA_HAVE_PNG)
#include "png/png_palette.hpp"
#endif

namespace vexa {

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
    std::vector<PalEntry> entries;
    for (const PalPiece& piece : pal_pieces(line.pal_text)) {
#if defined(VEXA_HAVE_PNG)
        Expected<std::vector<PalEntry>> read =
            piece.file ? load_any_palette_file(piece.text) : parse_pal(piece.text);
#else
        Expected<std::vector<PalEntry>> read =
            piece.file ? load_palette_file(piece.text) : parse_pal(piece.text);
#endif
        if (!read) {
            return read.status();
        }
        entries.insert(entries.end(), read->begin(), read->end());
        // No palette has more slots than a -pal text can name.
        if (entries.size() > 256) {
            return failure(Code::slot_beyond_size);
        }
    }
    RunSettings settings;
    std::uint32_t pal_spec[256];
    if (!load_pal_spec(entries, pal_spec, settings)) {
        return failure(Code::bad_pal, "-pal");
    }
    line.options.pal = std::move(entries);
    Options& options = line.options;
    if (!options.sysc && options.psiz == -1 && options.bit == -1) {
        int highest = -1;
        for (int slot = 0; slot < 256; ++slot) {
            if ((pal_spec[slot] & SPEC_FREE) == 0) {
                highest = slot;
            }
        }
        if (highest + 1 >= 2 && highest + 1 <= max_pal_size) {
            options.psiz = static_cast<std::int16_t>(highest + 1);
        }
    }
    return {};
}

} // namespace vexa
