// SPDX-License-Identifier: MIT
// Palette files in and out: the colours of a palette as entries without slots, in file order.
#include "model/run_context.hpp"
#include "platform/input_file.hpp"
#include "platform/streams.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <sys/stat.h>

namespace vexa {

namespace {

// The name a reserved slot carries in a .gpl file, and the comment before it in a hex list.
constexpr std::string_view reserved_mark = "vexa: reserved";

Status file_status(Code code, const std::string& name, std::uint32_t line = 0,
                   std::string detail = {}) {
    Status status;
    status.code = code;
    status.name = name;
    status.line = line;
    status.detail = std::move(detail);
    return status;
}

// Changes only A to Z and ignores the locale, so extensions and hex digits compare the same
// everywhere; bytes above 127 pass through as they are.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The extension of a name, with its dot, in lower case; empty when it has none.
std::string extension_of(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    const std::size_t separator = name.find_last_of("/\\");
    // A dot before the last separator belongs to a directory: in "a.b/cd" the dot is at 1 and the
    // separator at 3, so the name has no extension.
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) {
        return {};
    }
    std::string extension = name.substr(dot);
    for (char& c : extension) {
        c = lower(c);
    }
    return extension;
}

// The size is compared first, so memcmp does not read past data shorter than the prefix.
bool starts_with(const std::uint8_t* data, std::size_t size, std::string_view prefix) {
    return size >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

// '\n' is not in the set because Lines has already cut the text at it.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the same characters, so it is valid only as long as they are; a text
// of blanks alone becomes empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Gives -1 for a character that is no hex digit, which callers must test before they compute with
// the value.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Exactly six hex digits: RRGGBB.
bool read_hex_colour(std::string_view text, Color& colour) {
    if (text.size() != 6) {
        return false;
    }
    // The digits are gathered here first, so colour stays unchanged when one of them is bad.
    // "FF8000" gives 255, 128 and 0.
    std::uint8_t bytes[3];
    for (int i = 0; i < 3; ++i) {
        const int high = hex_digit(text[2 * static_cast<std::size_t>(i)]);
        const int low = hex_digit(text[2 * static_cast<std::size_t>(i) + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    colour = Color{bytes[0], bytes[1], bytes[2]};
    return true;
}

// A decimal number 0..255 at the front of text, which then stands after it.
bool read_component(std::string_view& text, std::uint8_t& value) {
    std::size_t k = 0;
    unsigned number = 0;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') {
        number = number * 10 + static_cast<unsigned>(text[k] - '0');
        // Tested after each digit, so number never exceeds 255 * 10 + 9 and cannot overflow
        // however long the run of digits is. "256" fails at its third digit, while "007" is read
        // as 7.
        if (number > 255) {
            return false;
        }
        ++k;
    }
    if (k == 0) {
        return false;
    }
    // Only a success changes value and moves text on; both stay as they were on the two failing
    // ways out.
    value = static_cast<std::uint8_t>(number);
    text.remove_prefix(k);
    return true;
}

// "R G B" in decimal, separated by blanks; what follows the third number (after a blank) is
// left in rest.
bool read_decimal_colour(std::string_view text, Color& colour, std::string_view& rest) {
    std::uint8_t c[3];
    for (int i = 0; i < 3; ++i) {
        text = trim(text);
        if (!read_component(text, c[i])) {
            return false;
        }
        // A number must end at a blank or at the end of the text: "12,5,7" is refused at the comma
        // and "1 2 3x" at the x. Without this test the x would pass as the start of rest.
        if (!text.empty() && !is_blank(text.front())) {
            return false;
        }
    }
    colour = Color{c[0], c[1], c[2]};
    rest = trim(text);
    return true;
}

// The text's lines, numbered from 1, without their line ends.
class Lines {
  public:
    // Keeps a view of data and copies nothing, so the bytes must outlive this object and the lines
    // it hands out.
    Lines(const std::uint8_t* data, std::size_t size)
        : text_(reinterpret_cast<const char*>(data), size) {
        // A byte order mark some editors put first.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            text_.remove_prefix(3);
        }
    }
    bool next(std::string_view& line) {
        // The position is one past the size after a last line without '\n', hence >= and not ==. A
        // '\n' at the very end starts no further line: "a\nb\n" gives two lines.
        if (position_ >= text_.size()) {
            return false;
        }
        std::size_t end = text_.find('\n', position_);
        if (end == std::string_view::npos) {
            end = text_.size();
        }
        line = text_.substr(position_, end - position_);
        // Takes off the '\r' of a "\r\n" line end. Only one is removed here; trim takes off
        // others.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        position_ = end + 1;
        // Counted only when a line is handed out, so after a failed call number() still names the
        // last line there was. parse_jasc relies on this to name the line that is missing.
        ++number_;
        return true;
    }
    std::uint32_t number() const { return number_; }

  private:
    std::string_view text_;
    std::size_t position_ = 0;
    std::uint32_t number_ = 0;
};

// The slot keeps the default of PalEntry: the formats read here give colours in order and name no
// slots.
PalEntry entry_of(Color colour, bool reserved = false) {
    PalEntry entry;
    entry.color = colour;
    entry.reserved = reserved;
    return entry;
}

// The common end of the parsers: a file that is well formed but holds no colour is reported as
// empty_palette, not as a bad file.
Expected<std::vector<PalEntry>> nonempty(std::vector<PalEntry> entries, const std::string& name) {
    if (entries.empty()) {
        return file_status(Code::empty_palette, name);
    }
    return entries;
}

// Expects data that kind_of has recognised by its first line. After it, blank lines, '#' comments
// and the two header fields are skipped wherever they stand; any other line must begin with three
// numbers, or the whole file is refused with that line's number.
Expected<std::vector<PalEntry>> parse_gpl(const std::uint8_t* data, std::size_t size,
                                          const std::string& name) {
    Lines lines(data, size);
    std::string_view line;
    lines.next(line); // the signature, already seen
    std::vector<PalEntry> entries;
    while (lines.next(line)) {
        line = trim(line);
        if (line.empty() || line.front() == '#' || line.substr(0, 5) == "Name:" ||
            line.substr(0, 8) == "Columns:") {
            continue;
        }
        Color colour;
        std::string_view colour_name;
        if (!read_decimal_colour(line, colour, colour_name)) {
            return file_status(Code::bad_palette_file, name, lines.number());
        }
        // The name is what follows the third number, already trimmed, and must equal the mark
        // exactly. "10 20 30 vexa: reserved" gives a reserved entry that keeps its colour.
        entries.push_back(entry_of(colour, colour_name == reserved_mark));
    }
    return nonempty(std::move(entries), name);
}

// The layout is fixed by line: signature, "0100", the count, then one colour per line. A blank
// line among the colours is refused, because read_decimal_colour finds no number in it.
Expected<std::vector<PalEntry>> parse_jasc(const std::uint8_t* data, std::size_t size,
                                           const std::string& name) {
    Lines lines(data, size);
    std::string_view line;
    lines.next(line); // the signature
    if (!lines.next(line) || trim(line) != "0100") {
        return file_status(Code::bad_palette_file, name, lines.number() == 1 ? 2 : lines.number());
    }
    std::string_view count_text;
    std::uint32_t count = 0;
    // The order matters: count_text is set only once a line has been read, and it is measured
    // after that. Five characters at most keep count at 99999 or less, so the sum below cannot
    // overflow.
    if (!lines.next(line) || (count_text = trim(line)).empty() || count_text.size() > 5) {
        return file_status(Code::bad_palette_file, name, 3);
    }
    for (const char c : count_text) {
        if (c < '0' || c > '9') {
            return file_status(Code::bad_palette_file, name, 3);
        }
        count = count * 10 + static_cast<std::uint32_t>(c - '0');
    }
    std::vector<PalEntry> entries;
    // The count decides how many lines are colours. It is not held to 256 here, so a longer
    // palette is handed on whole.
    while (entries.size() < count) {
        if (!lines.next(line)) {
            // The file ends before the colours its count announces.
            return file_status(Code::bad_palette_file, name, lines.number() + 1);
        }
        Color colour;
        std::string_view rest;
        // Unlike in a .gpl file, nothing may follow the third number: "1 2 3 4" is refused.
        if (!read_decimal_colour(line, colour, rest) || !rest.empty()) {
            return file_status(Code::bad_palette_file, name, lines.number());
        }
        entries.push_back(entry_of(colour));
    }
    // After the announced colours only blank lines may follow; a colour too many is an error at
    // its own line, not silently dropped.
    while (lines.next(line)) {
        if (!trim(line).empty()) {
            return file_status(Code::bad_palette_file, name, lines.number());
        }
    }
    return nonempty(std::move(entries), name);
}

// Builds the number byte by byte, lowest first, so the host's byte order does not matter. Each
// byte is widened before its shift, since a shift of 24 could otherwise run into the sign bit of
// an int. Four bytes must be readable at p.
std::uint32_t little_32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

Expected<std::vector<PalEntry>> parse_riff(const std::uint8_t* data, std::size_t size,
                                           const std::string& name) {
    // "RIFF", size, "PAL ", then chunks; the colours are in "data": version, count, then
    // red, green, blue and a flag byte per colour.
    std::size_t at = 12;
    // Each chunk starts with a four-byte tag and a four-byte length. The condition ensures that
    // both can be read, and that body is not beyond size.
    while (at + 8 <= size) {
        const std::uint32_t length = little_32(data + at + 4);
        const std::size_t body = at + 8;
        // Compared with what is left instead of adding length to body, so a huge length cannot
        // wrap round; size - body cannot go below 0 because of the loop's condition.
        if (length > size - body) {
            break;
        }
        if (std::memcmp(data + at, "data", 4) == 0) {
            // Without this test length - 4 below would wrap to a huge number, and the count would
            // pass unchecked.
            if (length < 4) {
                break;
            }
            const std::uint32_t count =
                std::uint32_t{data[body + 2]} | std::uint32_t{data[body + 3]} << 8;
            // The colours must fit into the chunk: 16 of them need 64 bytes, so a length of at
            // least 68. A longer chunk is accepted and its remaining bytes are ignored.
            if (std::size_t{count} * 4 > length - 4) {
                break;
            }
            std::vector<PalEntry> entries;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint8_t* p = data + body + 4 + 4 * std::size_t{i};
                entries.push_back(entry_of(Color{p[0], p[1], p[2]}));
            }
            return nonempty(std::move(entries), name);
        }
        // Chunks start at even offsets, so an odd length is followed by one padding byte: a length
        // of 5 moves on by 6. That may put at one past size, which the loop's condition then
        // catches.
        at = body + length + (length & 1);
    }
    // Reached when no "data" chunk was found as well as from each break above, where a length or
    // count does not fit.
    return file_status(Code::bad_palette_file, name);
}

// Relies on kind_of, which admits only 768 or 772 bytes, so the 256 triples can be read without a
// further test of size.
Expected<std::vector<PalEntry>> parse_act(const std::uint8_t* data, std::size_t size,
                                          const std::string& name) {
    std::size_t count = 256;
    // The longer form has four more bytes, the first two being the count with its high byte first:
    // 1 and 0 mean 256, 0 and 16 mean 16. The last two are not used here.
    if (size == 772) {
        // The count is used as it stands; a table holds at most 256 colours.
        count = std::size_t{data[768]} << 8 | data[769];
        if (count > 256) {
            return file_status(Code::bad_palette_file, name);
        }
    } else {
        // Black entries after the last colour that is not black fill the table only.
        while (count > 0 && data[3 * count - 3] == 0 && data[3 * count - 2] == 0 &&
               data[3 * count - 1] == 0) {
            // A table that is black throughout counts down to 0 and is then reported as
            // empty_palette.
            --count;
        }
    }
    std::vector<PalEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back(entry_of(Color{data[3 * i], data[3 * i + 1], data[3 * i + 2]}));
    }
    return nonempty(std::move(entries), name);
}

// One colour per line, with or without '#'. Comments start with ';' or '#', and one that holds the
// reserved mark applies to the next colour; blank lines in between do not matter.
Expected<std::vector<PalEntry>> parse_hex(const std::uint8_t* data, std::size_t size,
                                          const std::string& name) {
    Lines lines(data, size);
    std::string_view line;
    std::vector<PalEntry> entries;
    bool reserve_next = false;
    while (lines.next(line)) {
        line = trim(line);
        if (line.empty()) {
            continue;
        }
        Color colour;
        const bool hashed = line.front() == '#';
        // Tried before the comment test, since '#' starts both: "#FF8000" is a colour, "#sky" a
        // comment. A comment of exactly six hex digits therefore counts as a colour.
        if (read_hex_colour(hashed ? line.substr(1) : line, colour)) {
            entries.push_back(entry_of(colour, reserve_next));
            reserve_next = false;
            continue;
        }
        if (line.front() == ';' || hashed) {
            // Assigned by every comment line, not only set, so another comment between the mark
            // and the colour cancels the mark.
            reserve_next = trim(line.substr(1)) == reserved_mark;
            continue;
        }
        return file_status(Code::bad_palette_file, name, lines.number());
    }
    return nonempty(std::move(entries), name);
}

// Looks at width pixels only, so padding bits at the end of a row do not raise the result. A
// format other than index1 and index4 is read as one byte per pixel, so callers must have checked
// is_indexed.
std::uint32_t highest_index_in_row(const std::uint8_t* row, PixelFormat format,
                                   std::uint32_t width) {
    std::uint32_t highest = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
        const unsigned byte = format == PixelFormat::index1   ? row[x >> 3]
                              : format == PixelFormat::index4 ? row[x >> 1]
                                                              : row[x];
        std::uint32_t index = byte;
        if (format == PixelFormat::index1) {
            // The leftmost pixel is the highest bit: x = 0 shifts by 7, x = 7 by 0.
            index = byte >> (7 - (x & 7)) & 1u;
        } else if (format == PixelFormat::index4) {
            // The left pixel of a pair is in the high half: a byte of 0xA3 gives 10 for even x and
            // 3 for odd x.
            index = (x & 1) == 0 ? byte >> 4 : byte & 15u;
        }
        highest = index > highest ? index : highest;
    }
    return highest;
}

bool is_indexed(PixelFormat format) {
    return format == PixelFormat::index1 || format == PixelFormat::index4 ||
           format == PixelFormat::index8;
}

// The largest index a pixel of this format can hold. Like highest_index_in_row it takes any other
// format for index8.
std::uint32_t index_limit(PixelFormat format) {
    return format == PixelFormat::index1 ? 1u : format == PixelFormat::index4 ? 15u : 255u;
}

// The colour table up to the highest index a pixel uses; an index beyond the table is black,
// as the reduction reads it.
std::vector<PalEntry> used_entries(const std::vector<Color>& palette, std::uint32_t highest) {
    // The highest index is included, so there is at least one entry. With highest 5 and a table of
    // 4 colours, 6 entries result and the last two are black.
    std::vector<PalEntry> entries;
    for (std::uint32_t i = 0; i <= highest; ++i) {
        entries.push_back(entry_of(i < palette.size() ? palette[i] : Color{}));
    }
    return entries;
}

// Scans the pixels to find how much of the colour table is in use, then hands on that part. The
// source is rewound first, so its position on entry does not matter.
Expected<std::vector<PalEntry>> palette_of_bmp(RowSource& source, const std::string& name) {
    const SourceInfo& info = source.info();
    if (!is_indexed(info.format)) {
        return file_status(Code::bad_palette_file, name, 0, "not an indexed picture");
    }
    // Without rows no index is in use; going on would leave highest at 0 and yield one entry that
    // no pixel asked for.
    if (info.height == 0) {
        return file_status(Code::empty_palette, name);
    }
    std::vector<std::uint8_t> row(row_size(info.format, info.width));
    Status status = source.rewind();
    std::uint32_t highest = 0;
    // Ends early once the highest possible index has been seen, as further rows cannot raise it. A
    // failed rewind or read ends the loop too, and is returned below.
    for (std::uint32_t y = 0; status && y < info.height && highest < index_limit(info.format);
         ++y) {
        status = source.read_row(row.data());
        if (status) {
            const std::uint32_t in_row = highest_index_in_row(row.data(), info.format, info.width);
            highest = in_row > highest ? in_row : highest;
        }
    }
    if (!status) {
        return status;
    }
    return used_entries(info.palette, highest);
}

// A png is told apart only so that it gets a message of its own; it is not read.
enum class FileKind : std::uint8_t { gpl, jasc, riff, act, hex, bmp, png, unknown };

// The order of the tests decides. Signatures come before extensions, so a GIMP palette is
// recognised under any name; the extension matters only for .act and hex lists, which have no
// signature.
FileKind kind_of(const std::uint8_t* data, std::size_t size, const std::string& name) {
    static constexpr std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const std::string extension = extension_of(name);
    if (size >= 8 && std::memcmp(data, png, 8) == 0) {
        return FileKind::png;
    }
    if (starts_with(data, size, "GIMP Palette")) {
        return FileKind::gpl;
    }
    if (starts_with(data, size, "JASC-PAL")) {
        return FileKind::jasc;
    }
    // At least 12 bytes are needed to read the form type at offset 8, and parse_riff starts at
    // offset 12 without testing that itself.
    if (size >= 12 && starts_with(data, size, "RIFF") && std::memcmp(data + 8, "PAL ", 4) == 0) {
        return FileKind::riff;
    }
    // A colour table has no signature: its first colour may well read as "BM".
    if (extension == ".act" && (size == 768 || size == 772)) {
        return FileKind::act;
    }
    if (starts_with(data, size, "BM")) {
        return FileKind::bmp;
    }
    if (extension == ".hex" || extension == ".txt") {
        return FileKind::hex;
    }
    return FileKind::unknown;
}

bool is_text(FileKind kind) {
    return kind == FileKind::gpl || kind == FileKind::jasc || kind == FileKind::hex;
}

Expected<std::vector<PalEntry>> parse_kind(FileKind kind, const std::uint8_t* data,
                                           std::size_t size, const std::string& name) {
    // load_palette_file reads one byte more than the limit at most, so a longer text arrives here
    // cut off but with a size above the limit. It is refused instead of being parsed as if it
    // ended there.
    if (is_text(kind) && size > palette_text_limit) {
        return file_status(Code::palette_too_big, name);
    }
    switch (kind) {
    case FileKind::gpl:
        return parse_gpl(data, size, name);
    case FileKind::jasc:
        return parse_jasc(data, size, name);
    case FileKind::riff:
        return parse_riff(data, size, name);
    case FileKind::act:
        return parse_act(data, size, name);
    case FileKind::hex:
        return parse_hex(data, size, name);
    case FileKind::png:
        return file_status(Code::bad_palette_file, name, 0, "an indexed PNG needs PNG support");
    // Both callers handle a BMP themselves before they come here, so in practice only unknown data
    // reaches the code after the switch.
    case FileKind::bmp:
    case FileKind::unknown:
        break;
    }
    // An empty file matches no signature; this gives it the same status that parse_hex gives an
    // empty .hex file.
    if (size == 0) {
        return file_status(Code::empty_palette, name);
    }
    return file_status(Code::bad_palette_file, name, 0, "not a palette file of a known format");
}

// Reads up to limit bytes; size is what was read, and more than limit when the file holds more.
Status read_head(std::FILE* file, const std::string& name, std::vector<std::uint8_t>& bytes,
                 std::size_t limit) {
    // The one byte beyond the limit tells a file of exactly limit bytes from a longer one.
    bytes.resize(limit + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const std::size_t n = std::fread(bytes.data() + got, 1, bytes.size() - got, file);
        if (n == 0) {
            // fread gives 0 both at the end and on an error, and ferror tells them apart. fread
            // need not set errno, so EIO stands in when it is 0.
            if (std::ferror(file) != 0) {
                return system_failure(name, errno != 0 ? errno : EIO);
            }
            break;
        }
        got += n;
    }
    bytes.resize(got);
    return {};
}

// Asks about the open file, not its name, so the answer holds for what was really opened even if
// the name has come to mean something else since the first look.
bool regular_file(std::FILE* file) {
#if defined(_WIN32)
    struct _stat64 info {};
    return _fstat64(_fileno(file), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat info {};
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
#endif
}

// The deleter for unique_ptr, which does not call it for a null pointer; a failed open therefore
// closes nothing.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Looked at by name before the file is opened: opening a pipe would wait for a writer.
bool names_other_than_a_regular_file(const std::string& path) {
#if defined(_WIN32)
    struct _stat64 info {};
    return _stat64(path.c_str(), &info) == 0 && (info.st_mode & _S_IFMT) != _S_IFREG;
#else
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
#endif
}

} // namespace

// Makes the checks that load_palette_file starts with, but reads nothing and closes the file
// again. A missing file passes the look by name, since stat fails on it, and is then reported by
// the open with its errno.
Status check_palette_source(const std::string& path) {
    if (names_other_than_a_regular_file(path)) {
        return file_status(Code::not_regular_file, path);
    }
    const std::unique_ptr<std::FILE, FileCloser> file(open_input_file(path.c_str()));
    if (!file) {
        return system_failure(path, errno);
    }
    if (!regular_file(file.get())) {
        return file_status(Code::not_regular_file, path);
    }
    return {};
}

// The counterpart of load_palette_file for bytes in memory; name serves for messages and for its
// extension, which kind_of needs. Running out of memory while parsing becomes a status, not an
// exception.
Expected<std::vector<PalEntry>> parse_palette_file(const std::uint8_t* data, std::size_t size,
                                                   const std::string& name) {
    try {
        const FileKind kind = kind_of(data, size, name);
        if (kind == FileKind::bmp) {
            Expected<Image> image = read_bmp(data, size, name);
            if (!image) {
                return image.status();
            }
            Expected<std::unique_ptr<RowSource>> source = picture_source(image->picture());
            if (!source) {
                return source.status();
            }
            return palette_of_bmp(**source, name);
        }
        return parse_kind(kind, data, size, name);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

Expected<std::vector<PalEntry>> load_palette_file(const std::string& path) {
    try {
        if (names_other_than_a_regular_file(path)) {
            return file_status(Code::not_regular_file, path);
        }
        const std::unique_ptr<std::FILE, FileCloser> file(open_input_file(path.c_str()));
        if (!file) {
            return system_failure(path, errno);
        }
        if (!regular_file(file.get())) {
            return file_status(Code::not_regular_file, path);
        }
        std::vector<std::uint8_t> bytes;
        // The head is enough to tell the kind. For all kinds but BMP it is also the data that gets
        // parsed.
        Status status = read_head(file.get(), path, bytes, palette_text_limit);
        if (!status) {
            return status;
        }
        const FileKind kind = kind_of(bytes.data(), bytes.size(), path);
        if (kind == FileKind::bmp) {
            // Only the header, the colour table and the rows up to the highest index are read.
            Expected<std::unique_ptr<RowSource>> source = open_bmp_source(path);
            if (!source) {
                return source.status();
            }
            return palette_of_bmp(**source, path);
        }
        return parse_kind(kind, bytes.data(), bytes.size(), path);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

namespace {

enum class SaveFormat : std::uint8_t { gpl, jasc, act, hex, none };

// Only the extension decides, in upper or lower case. ".pal" is written as JASC text, though a
// RIFF palette is accepted when reading.
SaveFormat save_format_of(const std::string& path) {
    const std::string extension = extension_of(path);
    if (extension == ".gpl") {
        return SaveFormat::gpl;
    }
    if (extension == ".pal") {
        return SaveFormat::jasc;
    }
    if (extension == ".act") {
        return SaveFormat::act;
    }
    if (extension == ".hex" || extension == ".txt") {
        return SaveFormat::hex;
    }
    return SaveFormat::none;
}

// to_string takes the components as int, so 65 is written as "65" and not as the character with
// that code.
void append_decimal(std::string& text, const Color& c, char separator) {
    text += std::to_string(c.r);
    text += separator;
    text += std::to_string(c.g);
    text += separator;
    text += std::to_string(c.b);
}

// Two digits per byte, the high half first: 200 becomes "C8". read_hex_colour reads the result
// back to the same colour.
std::string hex_of(const Color& c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : {c.r, c.g, c.b}) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::vector<std::uint8_t> encode_palette(const std::vector<PalEntry>& entries, SaveFormat format) {
    std::string text;
    switch (format) {
    case SaveFormat::gpl:
        text = "GIMP Palette\nName: vexa\nColumns: 0\n#\n";
        for (const PalEntry& e : entries) {
            char line[32];
            // Three numbers of at most three digits, two spaces and a tab make 12 characters, well
            // within line.
            std::snprintf(line, sizeof line, "%3d %3d %3d\t", e.color.r, e.color.g, e.color.b);
            text += line;
            // The name is what parse_gpl compares with the mark, so the reserved flag survives
            // saving and loading.
            text += e.reserved ? std::string(reserved_mark) : hex_of(e.color);
            text += '\n';
        }
        break;
    case SaveFormat::jasc:
        // The format has no comments: a reserved slot is its colour alone.
        text = "JASC-PAL\r\n0100\r\n" + std::to_string(entries.size()) + "\r\n";
        for (const PalEntry& e : entries) {
            append_decimal(text, e.color, ' ');
            text += "\r\n";
        }
        break;
    case SaveFormat::hex:
        for (const PalEntry& e : entries) {
            // The mark goes on the line directly before its colour, because parse_hex applies it
            // to the next colour only.
            if (e.reserved) {
                text += "; ";
                text += reserved_mark;
                text += '\n';
            }
            text += hex_of(e.color);
            text += '\n';
        }
        break;
    case SaveFormat::act: {
        // With its count, so that black colours at the end are kept.
        std::vector<std::uint8_t> table(772, 0);
        // The bound of 256 keeps the writes within the first 768 bytes, clear of the count behind
        // them.
        for (std::size_t i = 0; i < entries.size() && i < 256; ++i) {
            table[3 * i] = entries[i].color.r;
            table[3 * i + 1] = entries[i].color.g;
            table[3 * i + 2] = entries[i].color.b;
        }
        const std::size_t count = entries.size() < 256 ? entries.size() : 256;
        // High byte first, as parse_act reads it: 256 is stored as 1 and 0.
        table[768] = static_cast<std::uint8_t>(count >> 8);
        table[769] = static_cast<std::uint8_t>(count & 0xFF);
        table[770] = 0xFF; // no transparent colour
        table[771] = 0xFF;
        return table;
    }
    case SaveFormat::none:
        break;
    }
    return {text.begin(), text.end()};
}

} // namespace

// Judges the name alone and touches no file. save_palette_file uses the same test, so a name
// accepted here is not refused there for its extension.
Status check_palette_file_name(const std::string& path) {
    if (save_format_of(path) == SaveFormat::none) {
        return file_status(Code::bad_palette_name, path);
    }
    return {};
}

Status save_palette_file(const std::vector<PalEntry>& entries, const std::string& path) {
    const SaveFormat format = save_format_of(path);
    if (format == SaveFormat::none) {
        return file_status(Code::bad_palette_name, path);
    }
    // Only this format has a fixed table; without the test encode_palette would drop the entries
    // after the 256th without a word.
    if (format == SaveFormat::act && entries.size() > 256) {
        return file_status(Code::bad_palette_file, path, 0, "a colour table holds 256 colours");
    }
    try {
        // Encoded before the file is opened, so running out of memory here leaves a file already
        // at path untouched.
        const std::vector<std::uint8_t> bytes = encode_palette(entries, format);
        OutStream out;
        if (!out.open(path.c_str())) {
            return system_failure(path, errno);
        }
        // The save succeeds only if the close does too. After a failed write close is not called
        // here, and out.error() supplies the reason in both cases.
        if (!out.write(bytes.data(), bytes.size()) || !out.close()) {
            return system_failure(path, out.error());
        }
        return {};
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

} // namespace vexa
