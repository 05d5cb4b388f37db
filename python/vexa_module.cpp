// SPDX-License-Identifier: MIT
// The Python module vexa: vexa.reduce() on Pillow images and numpy arrays, and
// vexa.reduce_file() on picture files of every format the library reads, through the library's
// public C++ interface. Pixels are read where Python holds them; the reduction runs without the
// GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vexa/vexa.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// Raw string literals keep the quotes and backslashes of the help text as typed. PYBIND11_MODULE
// turns pybind11's generated signatures off, so what help() shows comes from these texts alone,
// and a change to an argument or its default has to be made here as well as in the binding.
constexpr const char* module_doc =
    R"doc(Colour reduction to a palette of 2 to 64 colours with Floyd-Steinberg error diffusion.

vexa.reduce() takes a Pillow image or a numpy array and gives the palette and the
indices that the vexa command line writes for the same pixels. Palette slots can be pinned
to colours or reserved, the output depth and the diffusion strength chosen, and the
reduction runs without the GIL, so threads can reduce pictures at once.
vexa.reduce_file() reduces a BMP, PNG, JPEG or PNM file to a BMP or PNG file.
)doc";

// The first line is the signature in the form that inspect.signature() and help() read.
constexpr const char* reduce_doc =
    R"doc(reduce(image, colors=16, bits=None, system=False, pal=None, weights=None, f=1, l=None, strength=None, alpha=128, progress=None, *, quality=False, dither="fs", palette=None)
--

Reduce the colours of a picture to a palette, as the vexa command line does.

image
    A PIL.Image.Image, or a numpy array of dtype uint8 and shape (H, W, 3) holding red,
    green and blue, (H, W, 4) with alpha after them, or (H, W, 2) grey and alpha, rows from
    the top of the picture down (any row stride).
    Mode "P" is taken as its indices and palette (like an 8-bit BMP), "1" as a 1-bit
    picture in black and white, "L" as indices into a grey palette and "RGB" as it is.
    Any other mode is converted to "RGB" by Pillow first. An image with an alpha channel or
    a transparency where some pixel is not fully opaque is converted to "RGBA": its pixels
    of alpha below `alpha` are transparent and take a slot of their own (see below).

Row order: the pixels are taken as the tool's usual bottom-up BMP stores them, so the
error diffusion starts at the bottom row and moves up (in the library's terms: rows from
the top down in memory, RowOrder::bottom_up). The result therefore depends on which row
is the top one; it equals the tool's output for the picture saved as a BMP.

colors      -psiz: 2 to 64 palette colours (ignored with system=True). It is always
            given: bits=8 with the default colors=16 is "-psiz 16 -bit 8", 16 colours.
bits        -bit: 1, 4 or 8, the depth of the BMP the tool would write; it can only raise
            the depth that colors needs and does not change the result here. None: not
            given.
system      -sysc: the fixed 16-colour system palette.
pal         -pal: pinned and reserved slots, "[<slot>:]<RRGGBB|RGB|x>[,...]", for example
            "0:000000,1:FFFFFF,x" (black in slot 0, white in slot 1, the next free slot
            reserved: it holds black and no pixel takes it). None: no entries.
            Or colours without slots, in order, as -pal @FILE takes a palette file's: a
            sequence of (r, g, b) tuples or "#RRGGBB" strings (None reserves a slot), an
            (N, 3) uint8 array, or a Pillow "P" image (its palette up to the highest index
            its pixels use); load_palette() gives such a list from a file.
weights     (-y, -r, -b): 1 to 8 each, the weights of the luminance, red-green and
            blue-yellow differences in the colour distance. None: (6, 4, 4), or (5, 4, 5)
            with quality=True.
f           -f: 0 to 10, factor of the first frequent-colour pass (0: none there).
l           -l: 1 to 20, fixed divisor of the second frequent-colour pass. None: stepwise.
strength    -s: 0 to 10, strength of the error diffusion in tenths (0: none). None: 9,
            or 6 with quality=True.
alpha       -alpha: 1 to 255; a pixel whose alpha is below it is transparent. The
            transparent pixels take the lowest slot that pal reserves with x, or else the
            lowest slot that pal leaves free, reserved for them; they count in no colour and
            carry no error.
progress    None, or a callable progress(phase, fraction), called on the calling
            thread with the GIL held: fraction 0.0 when a phase starts, and during
            "conversion" the share of rows done, in steps of at least 1 %, up to 1.0.
            The phases: "output_format", "system_palette", "optimised_palette",
            "census", "specified", "sort", "frequent_1", "frequent_2",
            "frequent_centroids", "dispersed", "dispersed_centroids", "conversion".
            An exception it raises stops the reduction and comes out of reduce().
quality     -q: the quality palette build (keyword only); the progress shows it as
            "frequent_centroids" after the census.
dither      -dither (keyword only): "fs" (Floyd-Steinberg, the default), "serpentine"
            (the same, every other row right to left), "ordered" (a threshold map that
            mixes each pixel's nearest entry with the one that best mixes with it, so
            that a change in one part of the picture leaves the rest alone) or "none"
            (every pixel its nearest entry). strength scales fs and serpentine and sets
            the spread of ordered.
palette     (keyword only) colours for every slot, as pal takes them without a text, for
            example a Census's palette(): pal with every slot pinned, and colors set to
            the number of colours. Give it or pal, not both.

Returns, for a PIL image, a new image in mode "P" whose palette has exactly the output's
palette size and whose pixels are the indices; for a numpy array, a tuple (indices,
palette): uint8 arrays of shape (H, W) and (palette size, 3), rows from the top down. A
reserved slot is black in an optimised palette and keeps its colour in the system
palette; no pixel takes it either way, except the transparent pixels their slot. With
transparent pixels the image's info["transparency"] is their slot; for a numpy array with
alpha the palette is (palette size, 4), alpha 0 at that slot and 255 elsewhere.

Raises ValueError, with the option and its range, for a value the tool would refuse (an
option out of range, a pal text it cannot use, fewer than two usable slots, a pal slot
beyond the palette size, transparent pixels without a slot left for them) and for an array
of another shape or dtype; TypeError for an image of another type; MemoryError when memory runs out.
Nothing is returned unless the whole picture is reduced.
)doc";

// These strings are what a Python progress callback receives, and the text of reduce_doc lists
// them, so renaming one breaks callers that compare them. The switch has no default label, which
// lets a compiler that checks enum switches point out an enumerator without a case.
const char* phase_name(vexa::Phase phase) {
    switch (phase) {
    case vexa::Phase::output_format:
        return "output_format";
    case vexa::Phase::system_palette:
        return "system_palette";
    case vexa::Phase::optimised_palette:
        return "optimised_palette";
    case vexa::Phase::census:
        return "census";
    case vexa::Phase::specified:
        return "specified";
    case vexa::Phase::sort:
        return "sort";
    case vexa::Phase::frequent_1:
        return "frequent_1";
    case vexa::Phase::frequent_2:
        return "frequent_2";
    case vexa::Phase::frequent_centroids:
        return "frequent_centroids";
    case vexa::Phase::dispersed:
        return "dispersed";
    case vexa::Phase::dispersed_centroids:
        return "dispersed_centroids";
    case vexa::Phase::conversion:
        return "conversion";
    }
    // Reached by a value that matches no case above; the callback still gets a usable string
    // instead of a null pointer.
    return "unknown";
}

// ---------------------------------------------------------------------------------------------
// Options

// The command line's option behind each argument, with the argument's name and range for the
// messages; whether a value is in range is the library's to say (its setters).
struct OptionName {
    // The key by which option_named() finds the entry; the setters' callers pass the same
    // spelling.
    const char* cli;
    // Goes into messages as it stands, so it may carry an explanation, as the three weights do to
    // tell which element of the tuple is meant.
    const char* python;
    // Text for messages only: nothing compares a value with it. It has to be kept in step by hand
    // with what the library's setters accept, and follows the words "must be".
    const char* range;
};

// An option that make_options() passes to store_integer() or set_or_refuse() needs an entry here,
// or option_named() throws on it.
constexpr OptionName option_names[] = {
    {"-psiz", "colors", "2 to 64"},
    {"-bit", "bits", "1, 4 or 8, or None"},
    {"-y", "weights[0] (the luminance weight)", "1 to 8"},
    {"-r", "weights[1] (the red-green weight)", "1 to 8"},
    {"-b", "weights[2] (the blue-yellow weight)", "1 to 8"},
    {"-f", "f", "0 to 10"},
    {"-l", "l", "1 to 20, or None"},
    {"-s", "strength", "0 to 10"},
    {"-alpha", "alpha", "1 to 255"},
};

// A linear search over nine entries, comparing text and not pointers. The returned reference
// points into the constant table, so it stays valid for the whole program.
const OptionName& option_named(const char* cli) {
    for (const OptionName& name : option_names) {
        if (std::strcmp(name.cli, cli) == 0) {
            return name;
        }
    }
    // Can happen only when code in this module passes an option that the table lacks, not through
    // anything a Python caller writes; hence logic_error and not a ValueError.
    throw std::logic_error(std::string("no Python argument for ") + cli);
}

// Joins the table's words with the repr of the value: colors=65 gives "vexa.reduce: colors must be
// 2 to 64, not 65". The repr keeps a text distinguishable from a number, since '8' is shown with
// its quotes.
[[noreturn]] void refuse_value(const OptionName& name, const py::handle value) {
    throw py::value_error(std::string("vexa.reduce: ") + name.python + " must be " + name.range +
                          ", not " + py::repr(value).cast<std::string>());
}

// One integer argument, as the command line's 16-bit field would hold it. A value the field
// cannot hold, or 0 where the library reads 0 as "not given", is refused here; the rest goes
// to the library's setter.
struct IntArgument {
    // Selects the entry of option_names used in messages; the value itself is not interpreted by
    // it.
    const char* cli;
    // Holds a reference of its own, so an element fetched from the weights sequence stays alive
    // while it is converted and, if refused, printed.
    py::object value;
    // Where the converted number goes. It points at a local of make_options() and is written only
    // once the value has passed the checks.
    int* field;
};

void store_integer(const IntArgument& argument, bool zero_is_unset) {
    const OptionName& name = option_named(argument.cli);
    py::object index;
    try {
        // PyNumber_Index returns a new reference, hence steal and not borrow. On failure it
        // returns null with a Python error set; throwing error_already_set takes that error over,
        // so that the handler below can put a message naming the argument in its place.
        index = py::reinterpret_steal<py::object>(PyNumber_Index(argument.value.ptr()));
        if (!index) {
            throw py::error_already_set();
        }
    } catch (py::error_already_set&) {
        throw py::type_error(
            std::string("vexa.reduce: ") + name.python + " must be an integer, not " +
            py::str(py::type::handle_of(argument.value).attr("__name__")).cast<std::string>());
    }
    int overflow = 0;
    // This call reports a number too large for long long through overflow instead of raising, so a
    // huge Python int ends in the same ValueError as any other value out of range.
    const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // The 16-bit test comes before the narrowing cast: 70000 is refused here, while 65 for colors
    // passes and is left for set_colors() to judge.
    if (overflow != 0 || number < INT16_MIN || number > INT16_MAX ||
        (zero_is_unset && number == 0)) {
        refuse_value(name, argument.value);
    }
    *argument.field = static_cast<int>(number);
}

// Python's arguments as given, kept as objects so that a refusal can print the original value. It
// is filled by position in reduce(), reduce_file() and PyCensus, so the order of the members
// matters; PyCensus stops after quality and relies on the default of dither.
struct Arguments {
    py::object colors;
    py::object bits;
    bool system = false;
    py::object pal;
    py::object weights;
    py::object f;
    py::object l;
    py::object strength;
    py::object alpha;
    bool quality = false;
    std::string dither = "fs";
};

// The names of dither=, as the command line's -dither takes them.
constexpr struct {
    // Compared exactly, letter case included, by dither_kind().
    const char* name;
    vexa_dither kind;
} dither_kinds[] = {{"fs", VEXA_DITHER_FS},
                    {"serpentine", VEXA_DITHER_SERPENTINE},
                    {"ordered", VEXA_DITHER_ORDERED},
                    {"none", VEXA_DITHER_NONE}};

// Unlike the numeric options, the name is checked here and not by a library setter, so the list in
// the message has to follow the table.
vexa_dither dither_kind(const std::string& name) {
    for (const auto& k : dither_kinds) {
        if (name == k.name) {
            return k.kind;
        }
    }
    throw py::value_error("vexa.reduce: dither must be \"fs\", \"serpentine\", \"ordered\" or "
                          "\"none\", not " +
                          py::repr(py::str(name)).cast<std::string>());
}

// The library's detail names the command line's -pal; the text itself says more here.
[[noreturn]] void refuse_pal(const py::handle pal) {
    // The whole repr goes into the message, so the user sees the text exactly as Python holds it,
    // including characters that have no printable form.
    throw py::value_error("vexa.reduce: pal " + py::repr(pal).cast<std::string>() +
                          " cannot be used (entries \"[<slot>:]<RRGGBB|RGB|x>\" separated by "
                          "commas, slots 0 to 255, each slot named once)");
}

// A setter's refusal names the argument and its value.
void set_or_refuse(const vexa::Status& set, const char* cli, const py::handle value) {
    // Only invalid_argument means that the value itself is bad, which makes it a ValueError. The
    // second test turns any other failure of a setter into a RuntimeError with the library's own
    // message, so that it is not blamed on the argument.
    if (set.code() == vexa::Code::invalid_argument) {
        refuse_value(option_named(cli), value);
    }
    if (!set) {
        throw std::runtime_error("vexa.reduce: " + set.message());
    }
}

// The colours of a pal that is no text, as entries without slots: a sequence of (r, g, b) or
// "#RRGGBB" (None: a reserved slot), an (N, 3) uint8 array, or a Pillow "P" image.
std::vector<vexa::PaletteEntry> colour_entries(const std::string& what, const py::handle colours) {
    // Builds the exception and leaves the throw to the caller, so the compiler sees that control
    // ends there. The repr is cut to 200 bytes because a palette of many colours would otherwise
    // fill the message.
    const auto refuse = [&what, &colours](const std::string& why) {
        return py::value_error(what + " " + py::repr(colours).cast<std::string>().substr(0, 200) +
                               ": " + why);
    };
    std::vector<vexa::PaletteEntry> entries;
    const auto add = [&entries](std::uint8_t r, std::uint8_t g, std::uint8_t b, bool reserved) {
        entries.push_back(vexa::PaletteEntry{r, g, b, reserved});
    };
    // The image test looks at attributes, so Pillow need not be imported for a caller who passes a
    // list. It stands before the array and sequence tests, which makes the three kinds of input
    // exclusive: each of the first two returns from its own block.
    if (py::hasattr(colours, "getpalette") && py::hasattr(colours, "mode")) {
        if (colours.attr("mode").cast<std::string>() != "P") {
            throw refuse("an image gives its palette only in mode \"P\"");
        }
        // The flat list runs r, g, b, r, g, b. It may hold more colours than the picture uses,
        // which is why the highest index in the pixels, the second value of getextrema(), sets the
        // count and not the length of the list.
        const py::object flat = colours.attr("getpalette")();
        const py::object extrema = colours.attr("getextrema")();
        const int highest = extrema.cast<py::tuple>()[1].cast<int>();
        const py::list values = flat.is_none() ? py::list() : py::list(flat);
        for (int i = 0; i <= highest; ++i) {
            // Entry i occupies values 3 * i to 3 * i + 2, and the last of the three has to exist.
            // With 6 values and a highest index of 3, entries 0 and 1 are read, and entries 2 and
            // 3 come out black, so the result still has four entries and the indices keep their
            // meaning.
            const auto at = static_cast<std::size_t>(3 * i);
            if (at + 2 < values.size()) {
                add(values[at].cast<std::uint8_t>(), values[at + 1].cast<std::uint8_t>(),
                    values[at + 2].cast<std::uint8_t>(), false);
            } else {
                add(0, 0, 0, false); // beyond the palette: black, as the reduction reads it
            }
        }
        return entries;
    }
    if (py::isinstance<py::array>(colours)) {
        const py::array array = py::reinterpret_borrow<py::array>(colours);
        // The dimension count is tested before shape(1) is asked for, since a one-dimensional
        // array has no second axis. Other integer types are refused and not converted, so a value
        // such as 300 cannot wrap round to a different colour.
        if (!array.dtype().is(py::dtype::of<std::uint8_t>()) || array.ndim() != 2 ||
            array.shape(1) != 3) {
            throw refuse("an array must be (N, 3) of uint8");
        }
        // Asks for a C-contiguous view or copy, because the loop below computes addresses as 3 * i
        // and ignores strides. A slice such as a[::2], whose rows lie 6 bytes apart, is packed to
        // 3 first.
        const auto rgb =
            py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>(array);
        const std::uint8_t* data = rgb.data();
        for (py::ssize_t i = 0; i < rgb.shape(0); ++i) {
            add(data[3 * i], data[3 * i + 1], data[3 * i + 2], false);
        }
        return entries;
    }
    // bytes passes Python's sequence test and would be walked as single integers, so it is turned
    // away by name. A str also passes that test; the callers deal with it before they come here,
    // because to them it means either a -pal text or a mistake.
    if (!py::isinstance<py::sequence>(colours) || py::isinstance<py::bytes>(colours)) {
        throw py::type_error(what + " must be a str such as \"0:000000,1:FFFFFF,x\", a sequence "
                                    "of (r, g, b) or \"#RRGGBB\" (None reserves a slot), an (N, 3) "
                                    "uint8 array, a Pillow \"P\" image, or None");
    }
    for (const py::handle item : py::reinterpret_borrow<py::sequence>(colours)) {
        if (item.is_none()) {
            // The black is a filler: the reserved flag is what counts, and the entry still takes
            // its place in the order, so the colours after it move up by one slot.
            add(0, 0, 0, true);
            continue;
        }
        if (py::isinstance<py::str>(item)) {
            const std::string text = item.cast<std::string>();
            std::uint8_t c[3] = {};
            // Every digit is checked before std::stoi sees it, as stoi also accepts a sign or
            // leading blanks: "+1" would pass as a number. The loop stops at the first bad
            // character, and a text of the wrong length never enters it.
            bool good = text.size() == 7 && text[0] == '#';
            for (std::size_t k = 1; good && k < 7; ++k) {
                good = std::isxdigit(static_cast<unsigned char>(text[k])) != 0;
            }
            if (!good) {
                throw refuse("a colour text is \"#RRGGBB\", not " +
                             py::repr(item).cast<std::string>());
            }
            for (int k = 0; k < 3; ++k) {
                // Component k is the two digits that start at 1 + 2 * k. "#FF8000" gives "FF",
                // "80" and "00", that is 255, 128 and 0. Two hexadecimal digits cannot exceed 255,
                // so the cast loses nothing.
                c[k] = static_cast<std::uint8_t>(
                    std::stoi(text.substr(1 + 2 * static_cast<std::size_t>(k), 2), nullptr, 16));
            }
            add(c[0], c[1], c[2], false);
            continue;
        }
        // The sequence test comes first because len() raises an error of its own on an object
        // without a length, such as a plain number, which would hide this message.
        if (!py::isinstance<py::sequence>(item) || py::len(item) != 3) {
            throw refuse("each colour is (r, g, b), \"#RRGGBB\" or None, not " +
                         py::repr(item).cast<std::string>());
        }
        int c[3] = {};
        for (int k = 0; k < 3; ++k) {
            const py::handle value = item[py::int_(k)];
            // bool is a subclass of int in Python, so True has to be excluded separately. The
            // order matters: the type tests stand before the cast, and the range test reads c[k]
            // just after the same condition has assigned it.
            if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value) ||
                (c[k] = value.cast<int>()) < 0 || c[k] > 255) {
                throw refuse("each component is an int from 0 to 255, not " +
                             py::repr(item).cast<std::string>());
            }
        }
        add(static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
            static_cast<std::uint8_t>(c[2]), false);
    }
    // Counts reserved entries too, since they occupy slots. Exactly 256 colours are accepted here;
    // whether they fit the palette size that was asked for is decided later, by the library.
    if (entries.size() > 256) {
        throw refuse("more colours than the 256 slots");
    }
    return entries;
}

// Works in two passes. The first turns all the numbers into ints, so a wrong type or a value
// beyond 16 bits is reported before anything else; the second hands them to the library's setters,
// which know the ranges. Arguments left as None stay 0 in the first pass, or have their setter
// skipped where the library has a default of its own.
vexa::Options make_options(const Arguments& arguments) {
    int colors = 0;
    int bits = 0;
    int y = 0;
    int r = 0;
    int b = 0;
    int f = 0;
    int l = 0;
    int strength = 0;
    int alpha = 0;
    store_integer({"-psiz", arguments.colors, &colors}, true);
    // None leaves bits at 0, which set_bits() takes as "not given". An explicit 0 from Python is
    // refused, so the two cannot be confused.
    if (!arguments.bits.is_none()) {
        store_integer({"-bit", arguments.bits, &bits}, true);
    }
    // Remembered separately because the default tuple below is converted like a given one. Only
    // this flag decides whether set_weights() is called, and skipping it leaves the library free
    // to use other weights when quality is on.
    const bool weights_given = !arguments.weights.is_none();
    py::sequence weights = py::make_tuple(6, 4, 4);
    // Excludes str, which is a sequence too: "644" has three elements and would otherwise fail
    // later with a message about its first character.
    if (py::isinstance<py::sequence>(arguments.weights) &&
        !py::isinstance<py::str>(arguments.weights)) {
        weights = py::reinterpret_borrow<py::sequence>(arguments.weights);
    } else if (weights_given) {
        // A default-constructed py::sequence holds no object. It marks a value that is neither
        // None nor a usable sequence, and the test below checks for it before calling size().
        weights = py::sequence();
    }
    if (!weights || weights.size() != 3) {
        throw py::value_error("vexa.reduce: weights must be three integers (y, r, b), each 1 to "
                              "8, not " +
                              py::repr(arguments.weights).cast<std::string>());
    }
    store_integer({"-y", weights[0], &y}, false);
    store_integer({"-r", weights[1], &r}, false);
    store_integer({"-b", weights[2], &b}, false);
    store_integer({"-f", arguments.f, &f}, false);
    if (!arguments.l.is_none()) {
        store_integer({"-l", arguments.l, &l}, true);
    }
    // Left out altogether for None, like the setter further down, because 0 is a valid strength
    // (no diffusion) and so cannot stand for "not given".
    if (!arguments.strength.is_none()) {
        store_integer({"-s", arguments.strength, &strength}, false);
    }
    store_integer({"-alpha", arguments.alpha, &alpha}, false);

    vexa::Options options;
    // A pal that is not a str is taken as colours in order. They go to the library as entries
    // without slot numbers, whereas the branch for text below passes on a string that the library
    // parses.
    if (!arguments.pal.is_none() && !py::isinstance<py::str>(arguments.pal)) {
        const vexa::Status set =
            options.set_palette_entries(colour_entries("vexa.reduce: pal", arguments.pal));
        // An array or a Pillow image returns from colour_entries() before its limit of 256 is
        // tested, so the library's own answer to too many entries is translated here into the same
        // wording.
        if (set.code() == vexa::Code::slot_beyond_size) {
            throw py::value_error("vexa.reduce: pal " +
                                  py::repr(arguments.pal).cast<std::string>().substr(0, 200) +
                                  ": more colours than the 256 slots");
        }
        if (!set) {
            throw std::runtime_error("vexa.reduce: " + set.message());
        }
    } else if (!arguments.pal.is_none()) {
        // A lone surrogate has no UTF-8 form: the text cannot be a palette.
        Py_ssize_t length = 0;
        // The buffer belongs to the str object and is copied into a std::string straight away. The
        // length is passed along, so a NUL inside the text reaches the parser instead of cutting
        // the text short.
        const char* utf8 = PyUnicode_AsUTF8AndSize(arguments.pal.ptr(), &length);
        if (utf8 == nullptr) {
            // The failed conversion has left a UnicodeEncodeError set. It must be cleared before
            // refuse_pal() calls repr(), because Python code must not run with an error pending.
            PyErr_Clear();
            refuse_pal(arguments.pal);
        }
        const vexa::Status set =
            options.set_palette_text(std::string(utf8, static_cast<std::size_t>(length)));
        if (set.code() == vexa::Code::bad_palette_text) {
            refuse_pal(arguments.pal);
        }
        if (!set) {
            throw std::runtime_error("vexa.reduce: " + set.message());
        }
    }
    // In the order the command line checks them.
    set_or_refuse(options.set_bits(bits), "-bit", arguments.bits);
    // colors comes after bits, so when both are out of range the message is about bits. The order
    // of these calls is therefore part of what the user sees.
    set_or_refuse(options.set_colors(colors), "-psiz", arguments.colors);
    if (weights_given) {
        // The weights go in one after another with 4 in the places not yet tested, so that a
        // refusal can only be due to the newest one. For (5, 9, 3) the call with (5, 4, 4) passes,
        // the call with (5, 9, 4) fails, and the message names weights[1] and the value 9.
        set_or_refuse(options.set_weights(y, 4, 4), "-y", weights[0]);
        set_or_refuse(options.set_weights(y, r, 4), "-r", weights[1]);
        set_or_refuse(options.set_weights(y, r, b), "-b", weights[2]);
    }
    set_or_refuse(options.set_frequency_factor(f), "-f", arguments.f);
    // Called even when l is None: the 0 that is then passed is the library's "not given".
    set_or_refuse(options.set_second_pass_divisor(l), "-l", arguments.l);
    if (!arguments.strength.is_none()) {
        set_or_refuse(options.set_dither_strength(strength), "-s", arguments.strength);
    }
    set_or_refuse(options.set_alpha_threshold(alpha), "-alpha", arguments.alpha);
    options.set_system_palette(arguments.system);
    options.set_quality(arguments.quality);
    options.set_dither(dither_kind(arguments.dither));
    return options;
}

// ---------------------------------------------------------------------------------------------
// Refusals

[[noreturn]] void raise_status(const vexa::Status& status, const Arguments& arguments) {
    // The one place where library codes become Python exceptions for image and palette errors.
    // pybind11 turns value_error into ValueError, bad_alloc into MemoryError and runtime_error
    // into RuntimeError. The first case needs no break because refuse_pal() does not return.
    switch (status.code()) {
    case vexa::Code::bad_palette_text:
        refuse_pal(arguments.pal);
    case vexa::Code::too_few_usable:
        throw py::value_error("vexa.reduce: fewer than two palette entries are usable once the "
                              "slots that pal reserves are taken off");
    case vexa::Code::slot_beyond_size:
        throw py::value_error("vexa.reduce: pal " + py::repr(arguments.pal).cast<std::string>() +
                              " names a slot beyond the palette size (the slots run from 0 to "
                              "the size less 1)");
    case vexa::Code::no_alpha_slot:
        throw py::value_error("vexa.reduce: the image has transparent pixels and no palette "
                              "slot is left for them: reserve one with x in pal");
    case vexa::Code::bad_picture:
        throw py::value_error("vexa.reduce: image: " + status.message());
    // The three codes about counted pictures share a prefix without a function name, as both
    // reduce() and the Census methods report through here.
    case vexa::Code::bad_census:
    case vexa::Code::census_mismatch:
    case vexa::Code::too_many_pixels:
        throw py::value_error("vexa: " + status.message());
    case vexa::Code::out_of_memory:
        throw std::bad_alloc();
    // Codes without a case of their own still reach Python with the library's message, so a code
    // added to the library later is not lost.
    default:
        throw std::runtime_error("vexa.reduce: " + status.message());
    }
}

// ---------------------------------------------------------------------------------------------
// Input

// The pixels to reduce and the Python object that owns them, which stays referenced (and so
// alive) while the reduction runs without the GIL.
struct PixelsInMemory {
    // Pixels, not bytes. With stride, format and order it is handed on unchanged to
    // vexa::wrap_pixels().
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Bytes from one row to the next in the order of the array. It is signed because a numpy view
    // flipped with [::-1] steps backwards through memory.
    std::ptrdiff_t stride = 0;
    vexa::PixelFormat format = vexa::PixelFormat::rgb8;
    // Both kinds of input use bottom_up: the rows lie from the top down in memory, but the
    // diffusion has to start with the last one, as for a BMP.
    vexa::RowOrder order = vexa::RowOrder::bottom_up;
    // Borrowed from the object in Input::owner: bytes made by Pillow, or the numpy array. It is
    // valid only as long as that reference is held.
    const std::uint8_t* pixels = nullptr;
    // Filled for the index formats alone; for rgb8 and rgba8 it stays empty because the pixels
    // carry their colours themselves.
    std::vector<vexa::Color> palette;
};

struct Input {
    // Must outlive every use of picture.pixels. Moving an Input keeps this true, as the reference
    // changes hands while the Python object and its buffer stay where they are.
    py::object owner;
    PixelsInMemory picture;
    // Decides the form of the answer in reduce(): a tuple of arrays for an array, an image for an
    // image.
    bool is_numpy = false;
    bool rgba_palette = false; // a numpy array with alpha: the palette comes back with alpha
};

// Narrows a Python or numpy size to the library's 32 bits and refuses what does not fit, so that a
// picture is not quietly reduced with a smaller width or height.
std::uint32_t dimension(long long value, const char* what) {
    if (value < 0 || value > static_cast<long long>(UINT32_MAX)) {
        throw py::value_error(std::string("vexa.reduce: image ") + what + " " +
                              std::to_string(value) + " is out of range");
    }
    return static_cast<std::uint32_t>(value);
}

// Modes with an alpha band, and the band's name.
const char* alpha_band(const std::string& mode) {
    // Pillow names the band with a capital A in the plain modes and a small a in the premultiplied
    // ones, and getchannel() wants the exact name. A null result sends has_transparency() to the
    // other places where a transparency can be recorded.
    if (mode == "RGBA" || mode == "LA" || mode == "PA") {
        return "A";
    }
    if (mode == "RGBa" || mode == "La") {
        return "a";
    }
    return nullptr;
}

// Whether some pixel of the image is not fully opaque.
bool has_transparency(const py::object& image, const std::string& mode) {
    py::object alpha;
    // The cheap case: the alpha is a band that can be read directly. Without one, a transparency
    // may sit in an RGBA palette or in the info entry, for instance as a transparent index, and
    // converting to RGBA is what spreads it over the pixels.
    if (const char* band = alpha_band(mode)) {
        alpha = image.attr("getchannel")(band);
    } else {
        const py::object palette = image.attr("palette");
        const bool rgba_palette =
            mode == "P" && !palette.is_none() && palette.attr("mode").cast<std::string>() == "RGBA";
        if (rgba_palette || image.attr("info").contains("transparency")) {
            // On a copy: Pillow writes the transparency into the palette of the image it
            // converts from mode "P".
            alpha = image.attr("copy")().attr("convert")("RGBA").attr("getchannel")("A");
        }
    }
    // getextrema() gives the lowest and highest alpha, so a lowest value of 255 means fully
    // opaque. A picture that merely has an alpha band thus counts as opaque. When no alpha was
    // found the object is null, and the first operand ends the test before it is used.
    return alpha && alpha.attr("getextrema")()[py::int_(0)].cast<int>() < 255;
}

// Brings any Pillow mode down to one of five ("1", "L", "P", "RGB", "RGBA"), then copies the
// pixels out with tobytes(). The mode is tracked in a local string alongside the image, and both
// have to change together, since the format is chosen from the string.
Input from_pil(py::object image) {
    // Pillow opens files lazily. Loading first makes sure that mode, palette and info describe the
    // decoded picture before any decision rests on them.
    image.attr("load")();
    std::string mode = image.attr("mode").cast<std::string>();
    // A picture with alpha goes as RGBA, whose alpha below the threshold is transparent. A fully
    // opaque one is taken as before, alpha band or not.
    if (has_transparency(image, mode)) {
        // A premultiplied grey picture goes through LA first, as Pillow converts that mode to LA
        // and not directly to RGBA.
        if (mode == "La") {
            image = image.attr("convert")("LA");
        }
        // On a copy: Pillow writes the transparency into the palette of the image it converts
        // from mode "P".
        image = image.attr("copy")().attr("convert")("RGBA");
        mode = "RGBA";
    } else if (mode != "1" && mode != "L" && mode != "P" && mode != "RGB") {
        if (mode == "La") {
            image = image.attr("convert")("LA"); // Pillow has no direct way from La to RGB
        }
        image = image.attr("convert")("RGB");
        mode = "RGB";
    }
    const py::tuple size = image.attr("size");
    Input input;
    PixelsInMemory& picture = input.picture;
    picture.width = dimension(size[0].cast<long long>(), "width");
    picture.height = dimension(size[1].cast<long long>(), "height");
    picture.order = vexa::RowOrder::bottom_up;
    if (mode == "1") {
        // Pillow packs "1" rows as a 1-bit BMP does: 8 pixels a byte, the leftmost in the high
        // bit, 1 for white.
        picture.format = vexa::PixelFormat::index1;
        picture.palette = {{0, 0, 0}, {255, 255, 255}};
    } else if (mode == "L") {
        picture.format = vexa::PixelFormat::index8;
        picture.palette.resize(256);
        // The indices are the grey levels themselves, so entry i has to be the grey of level i:
        // 200 maps to (200, 200, 200).
        for (std::size_t i = 0; i < 256; ++i) {
            const auto grey = static_cast<std::uint8_t>(i);
            picture.palette[i] = {grey, grey, grey};
        }
    } else if (mode == "P") {
        picture.format = vexa::PixelFormat::index8;
        const py::object values = image.attr("getpalette")();
        if (!values.is_none()) {
            const py::list list = values;
            // Incomplete triples at the end are dropped and more than 256 entries are ignored, as
            // an 8-bit index cannot reach them: 768 values give 256 colours, 10 values give 3.
            const std::size_t entries = std::min<std::size_t>(list.size() / 3, 256);
            picture.palette.resize(entries);
            for (std::size_t i = 0; i < entries; ++i) {
                picture.palette[i] = {list[3 * i].cast<std::uint8_t>(),
                                      list[3 * i + 1].cast<std::uint8_t>(),
                                      list[3 * i + 2].cast<std::uint8_t>()};
            }
        }
    } else {
        picture.format = mode == "RGBA" ? vexa::PixelFormat::rgba8 : vexa::PixelFormat::rgb8;
    }
    // The row length that the library expects for this format. Pillow's tobytes() packs rows
    // without padding, so for an RGB picture of 5 by 4 pixels it is 15 bytes, 60 in all.
    const std::size_t row = vexa::row_size(picture.format, picture.width);
    py::bytes data = image.attr("tobytes")();
    const py::ssize_t length = PyBytes_Size(data.ptr());
    // Guards the reads that follow: the library is given a bare pointer and computes addresses
    // from stride and height, so a buffer of another length would be read wrongly. PyBytes_Size
    // gives -1 on failure, which is tested before the cast to an unsigned type.
    if (length < 0 || static_cast<std::size_t>(length) != row * picture.height) {
        throw std::runtime_error("vexa.reduce: Pillow gave " + std::to_string(length) +
                                 " bytes for the image, not " +
                                 std::to_string(row * picture.height));
    }
    picture.stride = static_cast<std::ptrdiff_t>(row);
    // The pointer is taken before data is moved into the owner. The move passes on the reference
    // and not the bytes, so the address stays good.
    picture.pixels = reinterpret_cast<const std::uint8_t*>(PyBytes_AsString(data.ptr()));
    input.owner = std::move(data);
    return input;
}

// Avoids a copy where it can: an array whose pixels are packed within each row is used in place,
// whatever its row stride. Any replacement of array has to happen before strides and data are
// read, because both must describe the object that finally becomes the owner.
Input from_numpy(const py::object& object, const py::module_& numpy) {
    py::array array = py::reinterpret_borrow<py::array>(object);
    if (array.ndim() != 3 || array.shape(2) < 2 || array.shape(2) > 4) {
        throw py::value_error("vexa.reduce: image: a numpy array must have the shape (H, W, 3), "
                              "(H, W, 4) or (H, W, 2), not " +
                              py::repr(object.attr("shape")).cast<std::string>());
    }
    // Kind 'u' with one byte per item is uint8. Signed bytes and booleans also have one byte but
    // another kind, and are refused.
    if (array.dtype().kind() != 'u' || array.itemsize() != 1) {
        throw py::value_error("vexa.reduce: image: a numpy array must have the dtype uint8, not " +
                              py::str(object.attr("dtype")).cast<std::string>());
    }
    const bool with_alpha = array.shape(2) != 3;
    if (array.shape(2) == 2) {
        // Grey and alpha: spread to red, green, blue and alpha, in a copy.
        const py::object grey = array[py::make_tuple(py::ellipsis(), py::slice(0, 1, 1))];
        const py::object alpha = array[py::make_tuple(py::ellipsis(), py::slice(1, 2, 1))];
        array = numpy.attr("concatenate")(py::make_tuple(grey, grey, grey, alpha), 2);
    }
    const py::ssize_t pixel_bytes = with_alpha ? 4 : 3;
    // Rows may lie anywhere (any row stride, also negative); the pixels of a row must follow one
    // another as red, green, blue (and alpha), or the array is copied once into that layout.
    if (array.shape(1) > 1 && array.strides(1) != pixel_bytes) {
        array = numpy.attr("ascontiguousarray")(array);
    } else if (array.strides(2) != 1) {
        array = numpy.attr("ascontiguousarray")(array);
    }
    Input input;
    PixelsInMemory& picture = input.picture;
    picture.height = dimension(array.shape(0), "height");
    picture.width = dimension(array.shape(1), "width");
    picture.format = with_alpha ? vexa::PixelFormat::rgba8 : vexa::PixelFormat::rgb8;
    picture.order = vexa::RowOrder::bottom_up;
    // With one row or none the array's own row stride has no meaning, so the packed length is
    // given instead. For a flipped array the stride is negative, and data() already points at the
    // row that is first in the view, so the walk starts at the right place.
    picture.stride = array.shape(0) > 1 ? array.strides(0)
                                        : static_cast<std::ptrdiff_t>(pixel_bytes * picture.width);
    picture.pixels = static_cast<const std::uint8_t*>(array.data());
    // Holding the array keeps its buffer alive, whether it is the caller's own or the copy made
    // above.
    input.owner = std::move(array);
    input.is_numpy = true;
    input.rgba_palette = with_alpha;
    return input;
}

// ---------------------------------------------------------------------------------------------
// The run

// Calls progress(phase, fraction) with the GIL taken back. An exception it raises is kept for
// the caller and cancels the run; no call follows it.
class Progress final : public vexa::Observer {
  public:
    // Takes over the reference to the callback. The object is created and destroyed with the GIL
    // held; only keep_going() is called without it, and report() takes it back.
    explicit Progress(py::object callback) : callback_(std::move(callback)) {}

    bool keep_going(vexa::Phase phase, double fraction) override {
        // A fraction of exactly 0 marks the start of a phase and is passed on at once. The counter
        // goes back to 0 with it, so that the rows which follow are measured from the beginning.
        if (fraction == 0.0) {
            steps_done_ = 0;
            return report(phase_name(phase), 0.0);
        }
        // Rows are reported in steps of 1 %; a row's share lies at least 1 / rows away from a
        // step it has not reached, far beyond the rounding of the product.
        const auto steps = static_cast<std::uint64_t>(std::floor(fraction * 100 + 1e-12));
        // Returns before report() is called, so rows within the same percent cost no GIL handover
        // and do not hold up other Python threads.
        if (steps <= steps_done_) {
            return true;
        }
        steps_done_ = steps;
        return report("conversion", fraction);
    }

    // Raises what the callback raised, if it did. The GIL must be held.
    void rethrow() {
        if (error_) {
            // Cleared before the throw, so a second call raises nothing. reduce() calls this after
            // its GIL release block has ended, because the stored exception may own Python
            // objects.
            std::exception_ptr error = std::move(error_);
            error_ = nullptr;
            std::rethrow_exception(error);
        }
    }

  private:
    bool report(const char* name, double fraction) {
        // The reduction runs on the thread that released the GIL, and calling Python without it is
        // not allowed. It is given back on every way out, since the guard belongs to this scope.
        py::gil_scoped_acquire gil;
        try {
            // Python notes a signal and handles it only when the interpreter gets to run. Asking
            // here lets Ctrl-C take effect between two steps, raising KeyboardInterrupt along the
            // same path as an error from the callback.
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set(); // Ctrl-C while the reduction runs
            }
            // The return value is ignored, so a callback that returns False does not stop the run;
            // raising is the way to do that.
            callback_(name, fraction);
            return true;
        } catch (...) {
            // Everything is caught here, so no exception travels through the library's own frames.
            // It is told to stop by the false result, and rethrow() brings the exception back
            // afterwards.
            error_ = std::current_exception();
            return false;
        }
    }

    // None when no progress was asked for; reduce() then passes the library no observer, so it is
    // not called.
    py::object callback_;
    // Whole percents already reported in the current phase, from 0 to 100.
    std::uint64_t steps_done_ = 0;
    // Null unless a call has failed.
    std::exception_ptr error_;
};

// Looks the module up in sys.modules first. If it is absent, the && stops before the type is
// fetched, so the answer is simply false and nothing is imported for the sake of the question.
bool is_instance_of_loaded(const py::handle object, const char* module, const char* type) {
    const py::dict modules = py::module_::import("sys").attr("modules");
    return modules.contains(module) &&
           py::isinstance(object, modules[module].attr(type).cast<py::object>());
}

// The image of reduce() or Census.add(): a Pillow image or a numpy array. Only a module that
// is loaded can have made it, so neither is imported for nothing.
Input image_input(const py::object& image, const char* what) {
    // Pillow is asked about first, then numpy; subclasses of either type are accepted, as
    // isinstance would accept them.
    if (is_instance_of_loaded(image, "PIL.Image", "Image")) {
        return from_pil(image);
    }
    if (is_instance_of_loaded(image, "numpy", "ndarray")) {
        return from_numpy(image, py::module_::import("numpy"));
    }
    throw py::type_error(std::string(what) +
                         ": image must be a PIL.Image.Image or a numpy array of "
                         "shape (H, W, 3) and dtype uint8, not " +
                         py::str(py::type::handle_of(image).attr("__name__")).cast<std::string>());
}

// palette= stands for pal= with every slot pinned, and as many colours as it holds.
Arguments with_palette(Arguments arguments, const py::object& palette, const char* what) {
    // Takes its arguments by value and changes the copy, so what comes back is a complete set that
    // make_options() treats like any other: palette is expressed through pal and colors, and no
    // later step knows of it.
    if (palette.is_none()) {
        return arguments;
    }
    if (!arguments.pal.is_none()) {
        throw py::value_error(std::string(what) + ": give palette or pal, not both");
    }
    // A str is a sequence in Python and would be read letter by letter, so it gets a clear
    // TypeError before colour_entries() sees it.
    if (py::isinstance<py::str>(palette)) {
        throw py::type_error(std::string(what) + ": palette must be colours, not a -pal text");
    }
    // Run here for its checks and the count; make_options() converts the same object again. That
    // works because sequences, arrays and images can be read more than once, whereas a generator
    // is refused.
    const std::size_t count = colour_entries(std::string(what) + ": palette", palette).size();
    if (count < 2 || count > 64) {
        throw py::value_error(std::string(what) + ": palette must hold 2 to 64 colours, not " +
                              std::to_string(count));
    }
    arguments.pal = palette;
    // Replaces whatever colors the caller gave: a palette of 12 entries, reserved ones included,
    // sets it to 12.
    arguments.colors = py::int_(count);
    return arguments;
}

py::object reduce(const py::object& image, const py::object& colors, const py::object& bits,
                  bool system, const py::object& pal, const py::object& weights,
                  const py::object& f, const py::object& l, const py::object& strength,
                  const py::object& alpha, const py::object& progress, bool quality,
                  const std::string& dither, const py::object& pinned) {
    // The options are settled before the image is touched, so a mistyped argument is reported
    // without the cost of converting a large picture.
    const Arguments arguments =
        with_palette({colors, bits, system, pal, weights, f, l, strength, alpha, quality, dither},
                     pinned, "vexa.reduce");
    const vexa::Options options = make_options(arguments);
    if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
        throw py::type_error("vexa.reduce: progress must be callable or None");
    }

    // Has to stay in scope until the result has been read, since it owns the buffer that the
    // wrapped picture points into.
    Input input = image_input(image, "vexa.reduce");
    const PixelsInMemory& pixels = input.picture;
    const vexa::Expected<vexa::Image> picture =
        vexa::wrap_pixels(pixels.pixels, pixels.width, pixels.height, pixels.stride, pixels.format,
                          pixels.order, pixels.palette);
    if (!picture) {
        raise_status(picture.status(), arguments);
    }

    Progress observer(progress);
    // Declared outside the block with a placeholder, so the result survives the scope that
    // releases the GIL. Nothing inside that scope may touch a Python object; the options and the
    // picture are plain C++ by then.
    vexa::Expected<vexa::Result> result = vexa::Status();
    {
        py::gil_scoped_release release;
        result = vexa::reduce(*picture, options, progress.is_none() ? nullptr : &observer);
    }
    // Comes before the test of the result, so that the exception raised by the callback reaches
    // the caller, and not a status left by the run that it stopped.
    observer.rethrow();
    if (!result) {
        raise_status(result.status(), arguments);
    }

    const std::vector<vexa::Color> palette = result->palette();
    const vexa::View<std::uint8_t> indices = result->indices();
    // One packed string of r, g, b serves both kinds of answer: copied row by row into the numpy
    // palette, or passed whole to Pillow's putpalette().
    std::string rgb(3 * palette.size(), '\0');
    for (std::size_t i = 0; i < palette.size(); ++i) {
        rgb[3 * i] = static_cast<char>(palette[i].r);
        rgb[3 * i + 1] = static_cast<char>(palette[i].g);
        rgb[3 * i + 2] = static_cast<char>(palette[i].b);
    }
    // Negative when the result has no transparent slot, as the test before the info entry is set
    // shows.
    const int slot = result->transparent_slot();
    if (input.is_numpy) {
        py::array_t<std::uint8_t> array(
            {static_cast<py::ssize_t>(pixels.height), static_cast<py::ssize_t>(pixels.width)});
        // Skips the copy for a picture of zero pixels, where the source pointer may be null.
        // Otherwise the indices are one byte per pixel without row padding, which matches the
        // layout of the new array.
        if (!indices.empty()) {
            std::memcpy(array.mutable_data(), indices.data(), indices.size());
        }
        const std::size_t channels = input.rgba_palette ? 4 : 3;
        py::array_t<std::uint8_t> colours(
            {static_cast<py::ssize_t>(palette.size()), static_cast<py::ssize_t>(channels)});
        std::uint8_t* to = colours.mutable_data();
        for (std::size_t i = 0; i < palette.size(); ++i, to += channels) {
            std::memcpy(to, rgb.data() + 3 * i, 3);
            // The cast to int matters when no slot is transparent: slot is then negative, no i
            // equals it, and each entry gets alpha 255. With slot 3, entry 3 gets 0 and the others
            // 255.
            if (channels == 4) {
                to[3] = static_cast<int>(i) == slot ? 0 : 255;
            }
        }
        return py::make_tuple(array, colours);
    }
    const py::module_ pil = py::module_::import("PIL.Image");
    const py::tuple size = py::make_tuple(pixels.width, pixels.height);
    // Pillow makes no image of zero pixels from bytes, only an empty one.
    py::object reduced =
        indices.empty()
            ? pil.attr("new")("P", size)
            : pil.attr("frombytes")(
                  "P", size,
                  py::bytes(reinterpret_cast<const char*>(indices.data()), indices.size()));
    reduced.attr("putpalette")(py::bytes(rgb));
    if (slot >= 0) {
        // Pillow's convention for a "P" image: an integer in this info entry names the fully
        // transparent index, and savers such as the PNG one write it out.
        reduced.attr("info")["transparency"] = slot;
    }
    return reduced;
}

// The first line and the "--" below it are cut off by Python and served as the signature. Its
// defaults repeat the py::arg list at the end of the module by hand, so the two have to be changed
// together.
constexpr const char* reduce_file_doc =
    R"doc(reduce_file(infile, outfile, colors=16, bits=None, system=False, pal=None, weights=None, f=1, l=None, strength=None, *, alpha=128, quality=False, dither="fs", palette=None)
--

Reduce a picture file to a new one, as the vexa command line does with the same options.

infile is read by what it holds, whatever its name: a BMP, a PNG, a JPEG or a PNM (PBM,
PGM, PPM), as far as the module is built with them (vexa.formats names them). outfile is
written as a PNG when its name ends in ".png" (any letter case) and as a BMP otherwise; it
is written aside and put in place once complete. The other arguments are those of
vexa.reduce().

Raises OSError for a file that cannot be read or written, ValueError for a file that is
refused (not a picture of a format read, damaged, cut short, transparent) and for the
option values vexa.reduce() refuses, MemoryError when memory runs out.
)doc";

// os.fsencode() takes str, bytes and path objects alike and yields the bytes the file system uses,
// so a name that is not valid Unicode survives the trip.
std::string path_argument(const py::object& path, const char* what) {
    const py::module_ os = py::module_::import("os");
    py::object encoded;
    try {
        encoded = os.attr("fsencode")(path);
    } catch (py::error_already_set&) {
        throw py::type_error(
            std::string("vexa.reduce_file: ") + what +
            " must be a str, bytes or os.PathLike path, not " +
            py::str(py::type::handle_of(path).attr("__name__")).cast<std::string>());
    }
    std::string text = encoded.cast<std::string>();
    // The C functions that open files stop at the first NUL, so "a.png\0.bmp" would silently open
    // "a.png". Such a name is refused instead.
    if (text.find('\0') != std::string::npos) {
        throw py::value_error(std::string("vexa.reduce_file: ") + what + " holds a NUL character");
    }
    return text;
}

void reduce_file(const py::object& infile, const py::object& outfile, const py::object& colors,
                 const py::object& bits, bool system, const py::object& pal,
                 const py::object& weights, const py::object& f, const py::object& l,
                 const py::object& strength, const py::object& alpha, bool quality,
                 const std::string& dither, const py::object& palette) {
    const Arguments arguments =
        with_palette({colors, bits, system, pal, weights, f, l, strength, alpha, quality, dither},
                     palette, "vexa.reduce_file");
    // Options and both paths are checked before the GIL is released and before any file is opened,
    // so a bad argument leaves the disk untouched.
    const vexa::Options options = make_options(arguments);
    const std::string in = path_argument(infile, "infile");
    const std::string out = path_argument(outfile, "outfile");
    vexa::Status status;
    {
        py::gil_scoped_release release;
        // Reading, reducing and writing share one stretch without the GIL, since they handle C++
        // objects only. Just the status leaves the block, and exceptions are raised from it once
        // the GIL is back.
        vexa::Expected<vexa::Image> image = vexa::read_image_file(in);
        if (!image) {
            status = image.status();
        } else {
            vexa::Expected<vexa::Result> result = vexa::reduce(*image, options);
            // Writing is attempted only after a successful reduction, so outfile is not touched by
            // a run that fails earlier. The failure of any of the three steps ends up in the same
            // status.
            status = result ? result->write_file(out) : result.status();
        }
    }
    switch (status.code()) {
    case vexa::Code::ok:
        return;
    // The file name comes from the status and not from the arguments, as the failure may concern
    // either the input or the output.
    case vexa::Code::system_error: {
        const py::object error =
            py::module_::import("builtins")
                .attr("OSError")(status.system_error(), std::strerror(status.system_error()),
                                 status.file());
        // OSError() gives the subclass of the errno, FileNotFoundError and the like.
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
    }
    // These codes are about the content of the input file, so they become a ValueError that
    // carries the library's message. Whatever is not listed is an option or palette matter and
    // goes to raise_status().
    case vexa::Code::not_bmp:
    case vexa::Code::unsupported_bmp:
    case vexa::Code::compressed_bmp:
    case vexa::Code::data_short:
    case vexa::Code::bad_png:
    case vexa::Code::transparent_png:
    case vexa::Code::bad_jpeg:
    case vexa::Code::cmyk_jpeg:
    case vexa::Code::unsupported_jpeg:
    case vexa::Code::bad_pnm:
        throw py::value_error("vexa.reduce_file: " + status.message());
    default:
        raise_status(status, arguments);
    }
}

// ---------------------------------------------------------------------------------------------
// Palette files

std::string path_text(const py::object& path) {
    return py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
}

[[noreturn]] void raise_file_status(const std::string& what, const vexa::Status& status) {
    if (status.code() == vexa::Code::system_error) {
        // PyErr_SetFromErrnoWithFilename() reads the global errno, which other calls may have
        // changed since the failure, so the saved number is put back immediately before it.
        errno = status.system_error();
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, status.file().c_str());
        throw py::error_already_set();
    }
    if (status.code() == vexa::Code::out_of_memory) {
        throw std::bad_alloc();
    }
    // With the two codes above out of the way, the rest is taken as a complaint about the data or
    // the format, hence ValueError.
    throw py::value_error(what + ": " + status.message());
}

// Whether the file starts with the PNG signature.
bool is_png_file(const std::string& name) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::ifstream file(name, std::ios::binary);
    char head[8] = {};
    // A file shorter than eight bytes, or one that cannot be opened, makes read() fail, so the
    // answer is false without a comparison of partly filled bytes.
    return file.read(head, sizeof head) && std::memcmp(head, signature, sizeof head) == 0;
}

constexpr const char* load_palette_doc =
    R"doc(load_palette(path)

The colours of a palette file, in the file's order, as the command line's -pal @FILE reads
them: GIMP (.gpl), JASC (.pal), RIFF (.pal), Adobe colour tables (.act), hex lists (.hex,
.txt: RRGGBB or #RRGGBB a line) and indexed BMP and PNG pictures (their palette up to the
highest index a pixel uses). Recognised by content where the format has a signature, else by
the extension. A PNG is decoded by Pillow.

Returns a list of (r, g, b) tuples, with None for a slot the file marks reserved: a value for
reduce(pal=...). Raises OSError when the file cannot be read and ValueError when it is no
palette file (the message names the file and, in a text file, the line).
)doc";

constexpr const char* save_palette_doc =
    R"doc(save_palette(colors, path)

Writes colours as a palette file in the format of path's extension: .gpl, .pal (JASC), .act
(with its count), .hex or .txt, whole or not at all. colors takes what reduce's pal takes
besides a text: a sequence of (r, g, b) or "#RRGGBB" (None: a reserved slot, written black and
marked reserved in .gpl, .hex and .txt), an (N, 3) uint8 array or a Pillow "P" image.
)doc";

py::list load_palette(const py::object& path) {
    // Also used for the messages and for Pillow, so the file is named the same way whichever route
    // reads it.
    const std::string name = path_text(path);
    const vexa::Expected<std::vector<vexa::PaletteEntry>> read = vexa::read_palette_file(name);
    std::vector<vexa::PaletteEntry> entries;
    // Three outcomes: the library knows the format; it does not, but the content is a PNG, which
    // Pillow can take; or the status is raised. An error in reading the file has another code than
    // bad_palette_file and so skips the PNG attempt.
    if (read) {
        entries = *read;
    } else if (read.status().code() == vexa::Code::bad_palette_file && is_png_file(name)) {
        // The library reads no PNG: Pillow decodes it, and its palette is taken as pal takes
        // a "P" image's, up to the highest index a pixel uses.
        const py::object image = py::module_::import("PIL.Image").attr("open")(name);
        try {
            entries = colour_entries("vexa.load_palette: " + name, image);
        } catch (...) {
            // Pillow keeps the file open until the pixels are loaded, so it is closed on both ways
            // out. colour_entries() can throw here, for example for a PNG that is not in mode "P".
            image.attr("close")();
            throw;
        }
        image.attr("close")();
    } else {
        raise_file_status("vexa.load_palette", read.status());
    }
    py::list colours;
    for (const vexa::PaletteEntry& entry : entries) {
        // None mirrors what colour_entries() accepts for a reserved slot, so the list can go back
        // into reduce(pal=...) or save_palette() without losing the marks.
        if (entry.reserved) {
            colours.append(py::none());
        } else {
            colours.append(py::make_tuple(entry.r, entry.g, entry.b));
        }
    }
    return colours;
}

void save_palette(const py::object& colors, const py::object& path) {
    const std::string name = path_text(path);
    // Without this test a str would pass for a sequence of one-letter colours and give a
    // misleading message.
    if (py::isinstance<py::str>(colors)) {
        throw py::type_error("vexa.save_palette: colors must be colours, not a -pal text");
    }
    const std::vector<vexa::PaletteEntry> entries =
        colour_entries("vexa.save_palette: colors", colors);
    // Nothing reaches the disk before the colours are fully converted, so a bad entry cannot
    // replace an existing palette file.
    const vexa::Status status = vexa::write_palette_file(entries, name);
    if (!status) {
        raise_file_status("vexa.save_palette", status);
    }
}

// ---------------------------------------------------------------------------------------------
// Censuses

constexpr const char* census_doc =
    R"doc(Census()
--

The colours of many pictures counted together, exactly, for one palette shared by all of
them: the palette vexa.reduce() would build for a single picture holding all their pixels.
Censuses counted apart (in other processes or on other machines) merge in any order with the
same result; bytes(census) and Census.from_bytes(b) carry one between them, in a fixed,
versioned, checksummed format, and a census pickles as those bytes.

    census = vexa.Census()
    for frame in frames:
        census.add(frame)
    palette = census.palette(colors=16)
    reduced = [vexa.reduce(frame, colors=16, palette=palette) for frame in frames]

A census counts with one alpha threshold, fixed by its first picture or merge; another one is
refused with ValueError, as are bytes that are no census (foreign, of another version, cut
short or damaged). A call that raises leaves the census as it was.
)doc";

constexpr const char* census_add_doc =
    R"doc(add(image, alpha=128)
--

Count the picture's pixels in and return the census. image is what vexa.reduce() takes (a
Pillow image or a numpy array), or the path of a picture file, read as vexa.reduce_file()
reads it. Pixels of alpha below `alpha` are transparent: they count in no colour, and the
palette then reserves their slot.
)doc";

constexpr const char* census_merge_doc =
    R"doc(merge(other)
--

Add the other census's counts to this one and return this one.
)doc";

constexpr const char* census_palette_doc =
    R"doc(palette(colors=16, bits=None, system=False, pal=None, weights=None, f=1, l=None, strength=None, alpha=128, *, quality=False)
--

The palette that vexa.reduce() with these arguments builds for a picture holding every pixel
counted: a list in slot order of (r, g, b) tuples, None for a reserved slot (one that pal
reserves, or the slot of the transparent pixels when some were counted). strength plays no
part; it is taken so that the same arguments serve both. vexa.reduce(image, palette=p) and
vexa.reduce_file(infile, outfile, palette=p) then pin every slot to it, and give the same
result as the command line's -share batch of the same pictures with the same options.
Raises ValueError where vexa.reduce() would for the arguments.
)doc";

// Wraps the library's census for Python and adds the conversions of arguments, pictures and
// errors. The counting and the building of the palette, which can take long, run without the GIL;
// the merge keeps it.
class PyCensus {
  public:
    vexa::Census census;

    // Accepts a picture in memory or a path. Both routes end in census.add() and leave their
    // outcome in one status, which is turned into an exception after the GIL has been taken back.
    PyCensus& add(const py::object& image, const py::object& alpha) {
        // Of these only alpha comes from the caller; the rest are fixed valid values, so that
        // make_options() can check alpha and build the options in the usual way.
        const Arguments arguments{
            py::int_(16), py::none(), false,       py::none(), py::make_tuple(6, 4, 4),
            py::int_(1),  py::none(), py::int_(9), alpha,      false};
        const vexa::Options options = make_options(arguments);
        vexa::Status status;
        if (is_instance_of_loaded(image, "PIL.Image", "Image") ||
            is_instance_of_loaded(image, "numpy", "ndarray")) {
            Input input = image_input(image, "vexa.Census.add");
            const PixelsInMemory& pixels = input.picture;
            const vexa::Expected<vexa::Image> picture =
                vexa::wrap_pixels(pixels.pixels, pixels.width, pixels.height, pixels.stride,
                                  pixels.format, pixels.order, pixels.palette);
            if (!picture) {
                raise_status(picture.status(), arguments);
            }
            // Declared after input, so it is destroyed first: the GIL is held again by the time
            // input gives up its reference to the Python object.
            py::gil_scoped_release release;
            status = census.add(*picture, options);
        } else {
            const py::module_ os = py::module_::import("os");
            // Anything that cannot be a path is sent through image_input(), which is bound to fail
            // for it, so the error text is the same as for a wrong image in reduce().
            if (!py::isinstance<py::str>(image) && !py::isinstance<py::bytes>(image) &&
                !py::isinstance(image, os.attr("PathLike"))) {
                image_input(image, "vexa.Census.add"); // raises the TypeError
            }
            const std::string path = path_argument(image, "image");
            py::gil_scoped_release release;
            vexa::Expected<vexa::Image> read = vexa::read_image_file(path);
            status = read ? census.add(*read, options) : read.status();
        }
        if (status.code() == vexa::Code::system_error) {
            // Puts back the error number saved with the status, as the call that follows takes its
            // code and text from errno.
            errno = status.system_error();
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, status.file().c_str());
            throw py::error_already_set();
        }
        if (!status) {
            raise_status(status, arguments);
        }
        // Bound with reference_internal, so pybind11 finds the object it already knows at this
        // address and hands that back. Calls can be chained, and no second census is made.
        return *this;
    }

    // Leaves other as it is. Censuses counted with different alpha thresholds do not fit together;
    // the library's refusal then comes out as a ValueError.
    PyCensus& merge(const PyCensus& other) {
        const vexa::Status status = census.merge(other.census);
        if (!status) {
            raise_status(status, Arguments{});
        }
        return *this;
    }

    py::bytes to_bytes() const {
        vexa::Expected<std::vector<std::uint8_t>> bytes = vexa::Status();
        {
            py::gil_scoped_release release;
            // Serialising touches C++ data alone. The bytes object, which does need the GIL, is
            // made after the block from the finished vector.
            bytes = census.serialise();
        }
        if (!bytes) {
            raise_status(bytes.status(), Arguments{});
        }
        return py::bytes(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }

    static PyCensus from_bytes(const py::bytes& data) {
        char* buffer = nullptr;
        py::ssize_t length = 0;
        // Gives a pointer into the bytes object without a copy; data is held by the caller for the
        // length of the call, so it stays valid while deserialise() reads it. The length is passed
        // along because the content may contain NUL bytes.
        if (PyBytes_AsStringAndSize(data.ptr(), &buffer, &length) != 0) {
            throw py::error_already_set();
        }
        vexa::Expected<vexa::Census> read =
            vexa::Census::deserialise(buffer, static_cast<std::size_t>(length));
        if (!read) {
            throw py::value_error("vexa.Census.from_bytes: " + read.status().message());
        }
        PyCensus made;
        // Assigned only once the whole input has been accepted, so a damaged text gives no
        // half-filled census.
        made.census = std::move(*read);
        return made;
    }

    py::list palette(const py::object& colors, const py::object& bits, bool system,
                     const py::object& pal, const py::object& weights, const py::object& f,
                     const py::object& l, const py::object& strength, const py::object& alpha,
                     bool quality) const {
        // Takes the same path through make_options() as reduce(), so equal arguments are checked
        // and understood alike. dither is not passed and stays "fs".
        const Arguments arguments{colors, bits, system,   pal,   weights,
                                  f,      l,    strength, alpha, quality};
        const vexa::Options options = make_options(arguments);
        vexa::Expected<std::vector<vexa::PaletteEntry>> built = vexa::Status();
        {
            py::gil_scoped_release release;
            // Builds the palette from the counts alone; no picture is needed any more. The census
            // itself is not changed, so palettes of several sizes can be drawn from one count.
            built = census.palette(options);
        }
        if (!built) {
            raise_status(built.status(), arguments);
        }
        py::list colours;
        for (const vexa::PaletteEntry& entry : *built) {
            // Slots that are reserved stay in the list as None. Dropping them would shift the
            // colours after them to other slots when the list is passed on as palette.
            if (entry.reserved) {
                colours.append(py::none());
            } else {
                colours.append(py::make_tuple(entry.r, entry.g, entry.b));
            }
        }
        return colours;
    }
};

} // namespace

// Runs once, at the first import. The defaults given through py::arg are turned into Python
// objects here, and py::kw_only() makes the arguments after it impossible to pass by position, so
// its place in each list is part of the interface.
PYBIND11_MODULE(vexa, module) {
    py::options options;
    options.disable_function_signatures(); // reduce_doc starts with its own
    module.doc() = module_doc;
    module.attr("__version__") = VEXA_PROJECT_VERSION;
    module.attr("__license__") = "MIT";
    // The py::arg entries pair with the parameters of the C++ function by position, so a new
    // parameter needs its entry in the same place. The last one is called pinned in C++ and
    // palette in Python.
    module.def("reduce", &reduce, reduce_doc, py::arg("image"), py::arg("colors") = 16,
               py::arg("bits") = py::none(), py::arg("system") = false, py::arg("pal") = py::none(),
               py::arg("weights") = py::none(), py::arg("f") = 1, py::arg("l") = py::none(),
               py::arg("strength") = py::none(), py::arg("alpha") = 128,
               py::arg("progress") = py::none(), py::kw_only(), py::arg("quality") = false,
               py::arg("dither") = "fs", py::arg("palette") = py::none());
    module.def("reduce_file", &reduce_file, reduce_file_doc, py::arg("infile"), py::arg("outfile"),
               py::arg("colors") = 16, py::arg("bits") = py::none(), py::arg("system") = false,
               py::arg("pal") = py::none(), py::arg("weights") = py::none(), py::arg("f") = 1,
               py::arg("l") = py::none(), py::arg("strength") = py::none(), py::kw_only(),
               py::arg("alpha") = 128, py::arg("quality") = false, py::arg("dither") = "fs",
               py::arg("palette") = py::none());
    // add and merge return a reference to the object itself; reference_internal keeps pybind11
    // from copying the census for the return value.
    py::class_<PyCensus>(module, "Census", census_doc)
        .def(py::init<>())
        .def("add", &PyCensus::add, census_add_doc, py::arg("image"), py::arg("alpha") = 128,
             py::return_value_policy::reference_internal)
        .def("merge", &PyCensus::merge, census_merge_doc, py::arg("other"),
             py::return_value_policy::reference_internal)
        .def("palette", &PyCensus::palette, census_palette_doc, py::arg("colors") = 16,
             py::arg("bits") = py::none(), py::arg("system") = false, py::arg("pal") = py::none(),
             py::arg("weights") = py::none(), py::arg("f") = 1, py::arg("l") = py::none(),
             py::arg("strength") = py::none(), py::arg("alpha") = 128, py::kw_only(),
             py::arg("quality") = false)
        .def("__bytes__", &PyCensus::to_bytes)
        .def_static("from_bytes", &PyCensus::from_bytes, py::arg("data"),
                    "from_bytes(data)\n--\n\nThe census whose bytes(census) data holds.\n")
        .def_property_readonly(
            "pixels", [](const PyCensus& c) { return c.census.pixels(); },
            "Every pixel counted, the transparent ones included.")
        .def("__eq__",
             [](const PyCensus& a, const py::object& b) -> py::object {
                 // Returning NotImplemented, not False, lets Python ask the other operand and then
                 // fall back to identity, so comparing a census with a number gives False and
                 // raises nothing. It is a shared object that is not owned here, hence borrow.
                 if (!py::isinstance<PyCensus>(b)) {
                     return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 }
                 // Two censuses are equal when their serialised forms are, byte for byte, so the
                 // comparison costs two serialisations.
                 return py::bool_(a.to_bytes().equal(b.cast<const PyCensus&>().to_bytes()));
             })
        .def("__repr__",
             [](const PyCensus& c) {
                 return "<vexa.Census of " + std::to_string(c.census.pixels()) + " pixels>";
             })
        .def(py::pickle([](const PyCensus& c) { return py::make_tuple(c.to_bytes()); },
                        [](const py::tuple& state) {
                            // The state is the one-element tuple written by the function above.
                            // The bytes in it go through from_bytes(), so a damaged pickle is
                            // refused like damaged bytes.
                            if (state.size() != 1) {
                                throw py::value_error("vexa.Census: not a pickled census");
                            }
                            return PyCensus::from_bytes(state[0].cast<py::bytes>());
                        }));
    // The formats reduce_file reads, as the library's table lists them.
    py::list formats;
    for (const std::string& name : vexa::image_formats()) {
        formats.append(name);
    }
    // Stored as a tuple, so that a caller cannot alter the list that others see.
    module.attr("formats") = py::tuple(formats);
    module.def("load_palette", &load_palette, load_palette_doc, py::arg("path"));
    module.def("save_palette", &save_palette, save_palette_doc, py::arg("colors"), py::arg("path"));
}
