/* SPDX-License-Identifier: MIT */
/* vexa: colour reduction to a palette of 2 to 64 colours with Floyd-Steinberg error diffusion.
 *
 * The C interface of libvexa (C99, and valid C++). Every object is made and freed by the
 * library through opaque handles; every function that can fail returns a vexa_status. The
 * library keeps no state between calls and prints nothing: any number of runs may go on at
 * once on different threads, each with its own objects.
 *
 *     vexa_picture* picture = NULL;
 *     vexa_result* result = NULL;
 *     vexa_error* error = NULL;
 *     vexa_options* options = vexa_options_new();
 *     if (options != NULL && vexa_options_set_colors(options, 64) == VEXA_OK &&
 *         vexa_picture_read_file("in.bmp", &picture, &error) == VEXA_OK &&
 *         vexa_reduce(picture, options, NULL, NULL, &result, &error) == VEXA_OK) {
 *         vexa_result_write_file(result, "out.bmp", &error);
 *     }
 *     if (error != NULL) { fprintf(stderr, "%s\n", vexa_error_message(error)); }
 *     vexa_error_free(error);
 *     vexa_result_free(result);
 *     vexa_picture_free(picture);
 *     vexa_options_free(options);
 *
 * Ownership: a pointer the library hands out is freed by the function named beside it, and
 * every free function takes NULL. A const char* or const unsigned char* the library returns
 * belongs to the object it came from and lives as long as that object does, unless it says
 * otherwise.
 *
 * Binary compatibility: the functions and values declared here keep their meaning for as long
 * as the library's SONAME stays libvexa.so.2. No status value is removed or renumbered. */
#ifndef VEXA_VEXA_H
#define VEXA_VEXA_H

#include <stddef.h>
#include <stdint.h>

/* What the shared library exports. A build that keeps the library inside another shared
 * object defines VEXA_API as nothing, so that the functions stay hidden there. */
#ifndef VEXA_API
#if defined(_WIN32) || !defined(__GNUC__)
#define VEXA_API
#else
#define VEXA_API __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------
 * Version */

/* The version of this header; vexa_version() gives that of the library that runs. */
#define VEXA_VERSION_MAJOR 1
#define VEXA_VERSION_MINOR 0
#define VEXA_VERSION_PATCH 0

/* major * 10000 + minor * 100 + patch. */
VEXA_API unsigned vexa_version(void);
/* "major.minor.patch", a static string (not to be freed). */
VEXA_API const char* vexa_version_string(void);

/* ------------------------------------------------------------------------------------------
 * Statuses */

typedef enum vexa_status {
    VEXA_OK = 0,
    VEXA_INVALID_ARGUMENT = 1,  /* a null handle or out pointer, or a value no setter takes */
    VEXA_BAD_PALETTE_TEXT = 2,  /* a palette text that cannot be read or placed */
    VEXA_SYSTEM_ERROR = 3,      /* a file could not be opened, read or written (file, errno) */
    VEXA_NOT_BMP = 4,           /* not a file of any format read (file) */
    VEXA_UNSUPPORTED_BMP = 5,   /* a BMP header, depth, palette or width not supported (file) */
    VEXA_COMPRESSED_BMP = 6,    /* a compressed BMP (file) */
    VEXA_DATA_SHORT = 7,        /* the data ends before the pixels do (file) */
    VEXA_BAD_PICTURE = 8,       /* pixels, sizes or a palette that do not describe a picture */
    VEXA_TOO_FEW_USABLE = 9,    /* fewer than two palette entries once reserved slots are off */
    VEXA_SLOT_BEYOND_SIZE = 10, /* a palette text slot beyond the palette size */
    VEXA_OUT_OF_MEMORY = 11,    /* an allocation failed */
    VEXA_INTERNAL_ERROR = 12,   /* an internal check failed */
    VEXA_BAD_PNG = 13,          /* a damaged or unsupported PNG (file) */
    VEXA_TRANSPARENT_PNG = 14,  /* no longer returned: transparent pixels of a PNG or of a
                                 * BMP's alpha mask take a slot (VEXA_NO_ALPHA_SLOT) */
    VEXA_CANCELLED = 15,        /* the progress callback asked the run to stop */
    VEXA_TOO_MANY_PIXELS = 16,  /* more pixels than vexa_options_set_max_pixels allows */
    VEXA_BAD_JPEG = 17,         /* a damaged JPEG (file) */
    VEXA_CMYK_JPEG = 18,        /* a JPEG of CMYK or YCCK colours (file) */
    VEXA_UNSUPPORTED_JPEG = 19, /* a JPEG of a kind not supported: 12-bit, too large (file) */
    VEXA_BAD_PNM = 20,          /* a damaged PNM header or sample (file) */
    VEXA_NO_ALPHA_SLOT = 21,    /* transparent pixels, and no palette slot left for them */
    /* Palette files */
    VEXA_BAD_PALETTE_FILE = 22, /* a palette file that cannot be read as one (file, line) */
    VEXA_EMPTY_PALETTE = 23,    /* a palette file without colours (file) */
    VEXA_NOT_REGULAR_FILE = 24, /* a palette file that is a folder, a device or a pipe (file) */
    VEXA_PALETTE_TOO_BIG = 25,  /* a text palette file beyond 1 MiB (file) */
    VEXA_BAD_PALETTE_NAME = 26, /* a palette file name whose extension names no format (file) */
    /* Censuses */
    VEXA_BAD_CENSUS = 27,      /* bytes that are no census: foreign, of another version, cut
                                * short or damaged (the message says which) */
    VEXA_CENSUS_MISMATCH = 28, /* a census counted with another alpha threshold */
    /* Streaming in and out */
    VEXA_SCRATCH_SPACE = 29,   /* too little free space for a temporary file a decoder needs
                                * (file; vexa_error_detail: the bytes it needs) */
    VEXA_PNG_WITHOUT_ROWS = 30 /* a PNG output of a picture without rows, which a PNG cannot
                                * hold (file) */
} vexa_status;

/* An English sentence for the status, a static string (not to be freed). A value this
 * library does not know gives "unknown status". */
VEXA_API const char* vexa_status_message(vexa_status status);

/* What a failure concerns. A function that takes a vexa_error** stores a new error there
 * when it fails and the pointer is not NULL (*error must be NULL then); the caller frees it
 * with vexa_error_free(). Nothing is stored on success. */
typedef struct vexa_error vexa_error;

VEXA_API void vexa_error_free(vexa_error* error);
VEXA_API vexa_status vexa_error_status(const vexa_error* error);
/* The sentence for people, with the file name and the system's reason where they apply,
 * e.g. "in.bmp: not a BMP, PNG, JPEG or PNM file". Owned by the error. */
VEXA_API const char* vexa_error_message(const vexa_error* error);
/* The file the failure concerns, as the caller named it, or NULL. Owned by the error. */
VEXA_API const char* vexa_error_file(const vexa_error* error);
/* errno of a VEXA_SYSTEM_ERROR (ENOMEM for VEXA_OUT_OF_MEMORY), otherwise 0. */
VEXA_API int vexa_error_errno(const vexa_error* error);
/* The line of a text file the failure concerns (a VEXA_BAD_PALETTE_FILE), or 0 for none. */
VEXA_API uint32_t vexa_error_line(const vexa_error* error);

/* ------------------------------------------------------------------------------------------
 * Options: how a picture is reduced. A new object holds the defaults. */

typedef struct vexa_options vexa_options;

/* NULL when memory is short. Freed with vexa_options_free(). */
VEXA_API vexa_options* vexa_options_new(void);
VEXA_API void vexa_options_free(vexa_options* options);
/* A new object with the same settings, or NULL; freed with vexa_options_free(). */
VEXA_API vexa_options* vexa_options_copy(const vexa_options* options);

/* Each setter returns VEXA_INVALID_ARGUMENT, and keeps the setting, for a value outside the
 * range given. Whether the settings fit together is checked by vexa_reduce(). */

/* Palette colours, 2 to 64; 0 (the default) leaves the size to the bits, or 16. */
VEXA_API vexa_status vexa_options_set_colors(vexa_options* options, int colors);
/* Bits per output pixel, 1, 4 or 8; 0 (the default) takes the fewest the colours need. */
VEXA_API vexa_status vexa_options_set_bits(vexa_options* options, int bits);
/* Non-zero: the fixed 16-colour system palette instead of one made for the picture. */
VEXA_API vexa_status vexa_options_set_system_palette(vexa_options* options, int on);
/* Colours pinned to slots and reserved slots, "[<slot>:]<RRGGBB|RGB|x>[,...]"; NULL or ""
 * (the default) for none. A text that cannot be read gives VEXA_BAD_PALETTE_TEXT. */
VEXA_API vexa_status vexa_options_set_palette_text(vexa_options* options, const char* text);
/* Weights of the luminance, red-green and blue-yellow differences, 1 to 8 each (6, 4, 4). */
VEXA_API vexa_status vexa_options_set_weights(vexa_options* options, int luminance, int red_green,
                                              int blue_yellow);
/* Factor of the first frequent-colour pass, 0 to 10 (1). */
VEXA_API vexa_status vexa_options_set_frequency_factor(vexa_options* options, int factor);
/* Fixed divisor of the second frequent-colour pass, 1 to 20; 0 (the default) steps it. */
VEXA_API vexa_status vexa_options_set_second_pass_divisor(vexa_options* options, int divisor);
/* Strength of the error diffusion in tenths, 0 to 10 (9). */
VEXA_API vexa_status vexa_options_set_dither_strength(vexa_options* options, int tenths);
/* Non-zero: the quality palette build (greedy splits of the colours, then Lloyd passes) instead
 * of the frequency build; it keeps every palette-text rule. No effect on the system palette. */
VEXA_API vexa_status vexa_options_set_quality(vexa_options* options, int on);
/* Threads a run may use, 0 to 4096: 0 (the default) chooses by the processors that are free,
 * 1 keeps to the calling thread. The result never depends on it. */
VEXA_API vexa_status vexa_options_set_threads(vexa_options* options, int threads);

/* The most pixels (width x height) a picture may have, or 0 for no limit (default 2^32): a
 * larger one gives VEXA_TOO_MANY_PIXELS before anything is reduced. */
VEXA_API vexa_status vexa_options_set_max_pixels(vexa_options* options, uint64_t pixels);
/* 1 to 255 (default 128): a pixel of VEXA_RGBA8 whose alpha is below it is transparent. The
 * transparent pixels take the lowest slot that the palette text reserves with x, or else the
 * lowest slot it leaves free, which is then reserved (VEXA_NO_ALPHA_SLOT when none is left);
 * they count in no colour and carry no error. */
VEXA_API vexa_status vexa_options_set_alpha_threshold(vexa_options* options, int threshold);

/* How the conversion hides the difference between a pixel and its nearest usable entry. */
typedef enum vexa_dither {
    VEXA_DITHER_FS = 0,         /* Floyd-Steinberg error diffusion (the default) */
    VEXA_DITHER_SERPENTINE = 1, /* the same with every other row run right to left */
    VEXA_DITHER_ORDERED = 2,    /* a threshold map mixing each pixel's nearest entry and the
                                 * entry that best mixes with it: a change in one part of a
                                 * picture leaves the rest as it was */
    VEXA_DITHER_NONE = 3        /* every pixel its nearest usable entry */
} vexa_dither;

/* The dither kind (VEXA_DITHER_FS). The strength of vexa_options_set_dither_strength() scales
 * VEXA_DITHER_FS and VEXA_DITHER_SERPENTINE and sets the spread of VEXA_DITHER_ORDERED; at 0
 * every kind gives each pixel its nearest entry. */
VEXA_API vexa_status vexa_options_set_dither(vexa_options* options, vexa_dither kind);

/* ------------------------------------------------------------------------------------------
 * Settings as a table, palette texts checked, processors: for a caller that takes the
 * settings from text (a command line, a configuration file) and says in its own words what is
 * wrong with a value, and for one that runs several reductions side by side. */

/* The numeric settings, each the one its named setter sets. */
typedef enum vexa_setting {
    VEXA_SETTING_BITS = 0,                /* vexa_options_set_bits */
    VEXA_SETTING_COLORS = 1,              /* vexa_options_set_colors */
    VEXA_SETTING_LUMINANCE_WEIGHT = 2,    /* the first of vexa_options_set_weights */
    VEXA_SETTING_RED_GREEN_WEIGHT = 3,    /* the second */
    VEXA_SETTING_BLUE_YELLOW_WEIGHT = 4,  /* the third */
    VEXA_SETTING_FREQUENCY_FACTOR = 5,    /* vexa_options_set_frequency_factor */
    VEXA_SETTING_SECOND_PASS_DIVISOR = 6, /* vexa_options_set_second_pass_divisor */
    VEXA_SETTING_DITHER_STRENGTH = 7,     /* vexa_options_set_dither_strength */
    VEXA_SETTING_ALPHA_THRESHOLD = 8      /* vexa_options_set_alpha_threshold */
} vexa_setting;

/* The range the setters check the setting against: *low to *high (either pointer may be
 * NULL), e.g. 2 to 64 colours. Of its range, VEXA_SETTING_BITS takes 1, 4 and 8 only; 0, which
 * the ranges of colours, bits and the divisor leave out, stands for "not given" there.
 * VEXA_INVALID_ARGUMENT for a value that names no setting. */
VEXA_API vexa_status vexa_setting_range(vexa_setting setting, int* low, int* high);
/* Sets one setting, as its named setter does: VEXA_INVALID_ARGUMENT, keeping the setting, for
 * a value it does not take. A weight is set alone: the other two keep theirs, and a weight
 * never set follows the build (the quality build has defaults of its own). */
VEXA_API vexa_status vexa_options_set_setting(vexa_options* options, vexa_setting setting,
                                              int value);

/* Where a palette text that cannot be used goes wrong. */
typedef enum vexa_text_fault_kind {
    VEXA_TEXT_FAULT_NONE = 0,              /* the text can be used */
    VEXA_TEXT_FAULT_END_EXPECTED = 1,      /* at position, a character where a comma or the
                                            * end must stand */
    VEXA_TEXT_FAULT_SLOT_OUT_OF_RANGE = 2, /* the entry at position names slot, not 0 to 255 */
    VEXA_TEXT_FAULT_SLOT_TWICE = 3,        /* the entry at position pins slot, which an
                                            * earlier entry pinned */
    VEXA_TEXT_FAULT_NO_FREE_SLOT = 4       /* the entry at position finds no slot left */
} vexa_text_fault_kind;

typedef struct vexa_text_fault {
    vexa_text_fault_kind kind;
    int position; /* counting characters from 1 */
    int slot;     /* for the two faults that name a slot, otherwise 0 */
} vexa_text_fault;

/* Reads a palette text as vexa_options_set_palette_text() does, and sets nothing: VEXA_OK or
 * VEXA_BAD_PALETTE_TEXT. *entries (when entries is not NULL) is the number of entries read, at
 * most 256 (those after the 256th are not read); *fault (when fault is not NULL) says where the
 * text goes wrong, or holds VEXA_TEXT_FAULT_NONE. NULL reads as "". */
VEXA_API vexa_status vexa_palette_text_check(const char* text, size_t* entries,
                                             vexa_text_fault* fault);
/* The slots the options' palette entries (from a palette text, entries or a file) fill once
 * placed, as a reduction places them: one more than the highest of them, or 0 for none (and
 * for NULL). A palette size of at least this many keeps every entry. */
VEXA_API int vexa_options_palette_span(const vexa_options* options);

/* The processors this process may run on (on Linux those of its affinity mask, which a
 * container may narrow), at least 1 and at most limit (0: no limit). */
VEXA_API unsigned vexa_usable_threads(unsigned limit);
/* Those of them that no other task runs on at this moment, at least 1 and at most limit (0:
 * no limit): what a threads setting of 0 chooses by. Where the system does not tell, the same
 * as vexa_usable_threads(). */
VEXA_API unsigned vexa_free_threads(unsigned limit);

/* ------------------------------------------------------------------------------------------
 * Palette files: GIMP (.gpl), JASC (.pal), RIFF (.pal), Adobe colour tables (.act), hex lists
 * (.hex, .txt: RRGGBB or #RRGGBB a line) and the palette of an indexed BMP (up to the highest
 * index a pixel uses). Recognised by content where the format has a signature, else by the
 * extension, and the palette of an indexed PNG (up to the highest index a pixel uses) where the
 * library is built with PNG; without it, a PNG is VEXA_BAD_PALETTE_FILE. */

/* A colour of a palette file; reserved non-zero for a slot the file marks reserved. */
typedef struct vexa_palette_entry {
    unsigned char r;
    unsigned char g;
    unsigned char b;
    unsigned char reserved;
} vexa_palette_entry;

/* The palette's entries without slot numbers, in order, as the entries of a palette text
 * without a slot are placed; they replace any palette text. At most 256 (more give
 * VEXA_SLOT_BEYOND_SIZE); entries may be NULL when count is 0, which clears the palette. */
VEXA_API vexa_status vexa_options_set_palette_entries(vexa_options* options,
                                                      const vexa_palette_entry* entries,
                                                      size_t count);
/* The same from a palette file: its colours, in the file's order. */
VEXA_API vexa_status vexa_options_load_palette_file(vexa_options* options, const char* path,
                                                    vexa_error** error);
/* Reads a palette file: *count (count may not be NULL) is the number of its entries, of which
 * the first ones, up to capacity, go to entries (which may be NULL when capacity is 0). */
VEXA_API vexa_status vexa_palette_file_read(const char* path, vexa_palette_entry* entries,
                                            size_t capacity, size_t* count, vexa_error** error);
/* Writes count entries in the format of path's extension: .gpl, .pal (JASC), .act (with its
 * count), .hex or .txt (else VEXA_BAD_PALETTE_NAME); reserved ones are marked where the format
 * holds a mark (.gpl, .hex, .txt). Written aside and renamed over path once complete. */
VEXA_API vexa_status vexa_palette_file_write(const char* path, const vexa_palette_entry* entries,
                                             size_t count, vexa_error** error);

/* ------------------------------------------------------------------------------------------
 * Pictures */

typedef enum vexa_pixel_format {
    VEXA_RGB8 = 0,   /* 3 bytes a pixel: red, green, blue */
    VEXA_BGR8 = 1,   /* 3 bytes a pixel: blue, green, red (as a 24-bit BMP stores them) */
    VEXA_INDEX1 = 2, /* palette indices, 8 pixels a byte, the leftmost in the high bit */
    VEXA_INDEX4 = 3, /* palette indices, 2 pixels a byte, the leftmost in the high nibble */
    VEXA_INDEX8 = 4, /* palette indices, 1 byte a pixel */
    VEXA_RGBA8 = 5   /* 4 bytes a pixel: red, green, blue, alpha (0: fully transparent) */
} vexa_pixel_format;

/* The order in which the error diffusion visits the rows, and so the result. Rows in memory
 * always run from the top down; VEXA_BOTTOM_UP (a usual BMP) starts at the last of them. */
typedef enum vexa_row_order { VEXA_BOTTOM_UP = 0, VEXA_TOP_DOWN = 1 } vexa_row_order;

typedef struct vexa_picture vexa_picture;

/* A picture over pixels in memory, which are not copied: they must stay as they are until
 * the picture is freed. width >= 1; height 0 is a picture without rows; stride is the bytes
 * from one row's start to the next row's (negative runs upward in memory). palette holds
 * palette_colors red, green, blue triples (at most 256; copied) for the indexed formats, and
 * may be NULL when palette_colors is 0. Freed with vexa_picture_free(). */
VEXA_API vexa_status vexa_picture_wrap(const void* pixels, uint32_t width, uint32_t height,
                                       ptrdiff_t stride, vexa_pixel_format format,
                                       vexa_row_order order, const unsigned char* palette,
                                       size_t palette_colors, vexa_picture** picture,
                                       vexa_error** error);
/* A picture read from a file, or from a file's bytes in memory (copied; name is used in
 * errors only and may be NULL), of any format the library reads, by what the bytes hold and
 * never by the name: BMP and PNM always, PNG and JPEG as far as the library is built with
 * them (vexa_image_format_name() lists them). A file no format recognises is VEXA_NOT_BMP.
 * Freed with vexa_picture_free(). */
VEXA_API vexa_status vexa_picture_read_file(const char* path, vexa_picture** picture,
                                            vexa_error** error);
VEXA_API vexa_status vexa_picture_read_memory(const void* data, size_t size, const char* name,
                                              vexa_picture** picture, vexa_error** error);
VEXA_API void vexa_picture_free(vexa_picture* picture);
/* The formats read: index 0 up to vexa_image_format_count() - 1 gives a static name such as
 * "BMP", "PNG", "JPEG" or "PNM" (not to be freed); any other index gives NULL. */
VEXA_API size_t vexa_image_format_count(void);
VEXA_API const char* vexa_image_format_name(size_t index);
VEXA_API uint32_t vexa_picture_width(const vexa_picture* picture);
VEXA_API uint32_t vexa_picture_height(const vexa_picture* picture);

/* ------------------------------------------------------------------------------------------
 * Reduction */

typedef enum vexa_phase {
    VEXA_PHASE_OUTPUT_FORMAT = 0,        /* the output's depth and palette size are chosen */
    VEXA_PHASE_SYSTEM_PALETTE = 1,       /* the fixed palette is taken */
    VEXA_PHASE_OPTIMISED_PALETTE = 2,    /* a palette is made for the picture: */
    VEXA_PHASE_CENSUS = 3,               /*   its colours are counted */
    VEXA_PHASE_SPECIFIED = 4,            /*   the palette text's colours enter */
    VEXA_PHASE_SORT = 5,                 /*   the colours are sorted by frequency */
    VEXA_PHASE_FREQUENT_1 = 6,           /*   the first frequent-colour pass */
    VEXA_PHASE_FREQUENT_2 = 7,           /*   the second frequent-colour pass */
    VEXA_PHASE_FREQUENT_CENTROIDS = 8,   /*   the frequent colours move to their pixels' mean */
    VEXA_PHASE_DISPERSED = 9,            /*   the colours farthest from the palette */
    VEXA_PHASE_DISPERSED_CENTROIDS = 10, /*  the dispersed colours move to their pixels' mean */
    VEXA_PHASE_CONVERSION = 11           /* the error diffusion, row by row */
} vexa_phase;

/* Called from the thread that called vexa_reduce(): at the start of each phase with 0, and
 * in VEXA_PHASE_CONVERSION after each row with the share of rows done (up to 1). A non-zero
 * return ends the run with VEXA_CANCELLED, and no result. */
typedef int (*vexa_progress)(void* user, vexa_phase phase, double fraction);

typedef struct vexa_result vexa_result;

/* Reduces the picture. options may be NULL for the defaults, progress NULL for none (user
 * is handed to it untouched). On success *result is a new result, freed with
 * vexa_result_free(). */
VEXA_API vexa_status vexa_reduce(const vexa_picture* picture, const vexa_options* options,
                                 vexa_progress progress, void* user, vexa_result** result,
                                 vexa_error** error);

VEXA_API void vexa_result_free(vexa_result* result);
VEXA_API uint32_t vexa_result_width(const vexa_result* result);
VEXA_API uint32_t vexa_result_height(const vexa_result* result);
/* The bits per pixel a file of the result holds: 1, 4 or 8. */
VEXA_API int vexa_result_bits(const vexa_result* result);
/* The palette: *colors (when colors is not NULL) red, green, blue triples. Reserved slots are
 * black, except in the system palette. Owned by the result. */
VEXA_API const unsigned char* vexa_result_palette(const vexa_result* result, size_t* colors);
/* One palette index a pixel, width bytes a row, rows from the top down. Owned by the
 * result. */
VEXA_API const unsigned char* vexa_result_indices(const vexa_result* result);
/* The slot that the transparent pixels take, or -1 when the picture has none. */
VEXA_API int vexa_result_transparent_slot(const vexa_result* result);

/* VEXA_FILE_PNG only where the library is built with PNG, and only for
 * vexa_reduce_to_writer(). */
typedef enum vexa_file_format { VEXA_FILE_BMP = 0, VEXA_FILE_PNG = 1 } vexa_file_format;

/* The file the result makes, in memory: *data (size bytes) is the library's, freed with
 * vexa_free(). */
VEXA_API vexa_status vexa_result_write_memory(const vexa_result* result, vexa_file_format format,
                                              void** data, size_t* size, vexa_error** error);
/* Writes the result to a file: a PNG when the name ends in ".png" (any letter case) and the
 * library is built with PNG, a BMP otherwise. The file is written aside and renamed over path
 * once complete: after a failure, path is as it was, or absent. */
VEXA_API vexa_status vexa_result_write_file(const vexa_result* result, const char* path,
                                            vexa_error** error);

/* Writes the result's palette, in slot order, as vexa_palette_file_write() does: the slots
 * the options reserved are marked reserved. */
VEXA_API vexa_status vexa_result_save_palette(const vexa_result* result, const char* path,
                                              vexa_error** error);

/* Frees what vexa_result_write_memory() and vexa_census_serialise() gave; takes NULL. */
VEXA_API void vexa_free(void* data);

/* ------------------------------------------------------------------------------------------
 * Censuses: the colours of many pictures counted together, exactly (64-bit counts and sums),
 * so that one palette can be built for all of them: the palette vexa_reduce() would build for
 * a single picture holding all their pixels. Censuses counted apart (on other threads,
 * processes or machines) merge in any order with the same result, and travel as bytes of a
 * fixed format (docs/census.md): little-endian, versioned and checksummed. A census is counted
 * with one alpha threshold, fixed by its first picture or merge: another gives
 * VEXA_CENSUS_MISMATCH. A function that fails leaves the census as it was. */

typedef struct vexa_census vexa_census;

/* An empty census, or NULL when memory is short. Freed with vexa_census_free(). */
VEXA_API vexa_census* vexa_census_new(void);
VEXA_API void vexa_census_free(vexa_census* census);
/* Counts the picture's pixels in, as vexa_reduce() counts them with these options (NULL for
 * the defaults): its alpha threshold and pixel limit apply. */
VEXA_API vexa_status vexa_census_add(vexa_census* census, const vexa_picture* picture,
                                     const vexa_options* options, vexa_error** error);
/* Adds other's counts to census (other may be census itself: its counts double).
 * VEXA_TOO_MANY_PIXELS when the census would hold more than 2^56 pixels. */
VEXA_API vexa_status vexa_census_merge(vexa_census* census, const vexa_census* other,
                                       vexa_error** error);
/* Every pixel counted, the transparent ones included; 0 for NULL. */
VEXA_API uint64_t vexa_census_pixels(const vexa_census* census);
/* The census's bytes: *data (*size bytes) is the library's, freed with vexa_free(). Equal
 * censuses give equal bytes on every machine. */
VEXA_API vexa_status vexa_census_serialise(const vexa_census* census, void** data, size_t* size,
                                           vexa_error** error);
/* A new census from bytes that vexa_census_serialise() made, freed with vexa_census_free().
 * Bytes of another format, another version, cut short, damaged or inconsistent give
 * VEXA_BAD_CENSUS, with the reason in the error's message. */
VEXA_API vexa_status vexa_census_deserialise(const void* data, size_t size, vexa_census** census,
                                             vexa_error** error);
/* The palette that vexa_reduce() with these options (NULL: the defaults) would build for one
 * picture of all the pixels counted, in slot order: *count (count may not be NULL) entries, of
 * which the first, up to capacity, go to entries (NULL when capacity is 0); 64 always
 * suffice. Slots that the palette text reserves, and the slot of the transparent pixels when
 * some were counted, are marked reserved. Handed to vexa_options_set_palette_entries() on a
 * copy of the same options, the entries pin every slot, and vexa_reduce() then gives each
 * picture this palette. Fails as vexa_reduce() would for the options (VEXA_SLOT_BEYOND_SIZE,
 * VEXA_TOO_FEW_USABLE, VEXA_NO_ALPHA_SLOT, ...). */
VEXA_API vexa_status vexa_census_palette(const vexa_census* census, const vexa_options* options,
                                         vexa_palette_entry* entries, size_t capacity,
                                         size_t* count, vexa_error** error);

/* ------------------------------------------------------------------------------------------
 * Streaming: a picture read through the caller's reader, row by row and more than once, and a
 * result written through the caller's writer as it is made, so that memory stays constant in
 * the picture's size; the listing of a run; and the library's whole-or-nothing output file. */

/* What a failure concerns beyond its file: the pixel limit of a VEXA_TOO_MANY_PIXELS, the bytes
 * a VEXA_SCRATCH_SPACE needs, in decimal; "" for none. Owned by the error. */
VEXA_API const char* vexa_error_detail(const vexa_error* error);

/* The bytes of a picture file, wherever they are. read_at copies bytes from offset on to `to`:
 * at least `least` of them (fewer only where the bytes end) and at most `most`, as many as it
 * has at hand; it returns how many (0 at or past the end), or -1 with errno set on failure. A
 * reader with every byte at hand (a file, memory) simply gives `most`; `least` lets one that
 * must fetch its bytes (a pipe copied aside as it is read) fetch no more than is asked for.
 * The library reads the bytes more than once and out of order, and may call read_at from
 * several threads at once. */
typedef struct vexa_reader {
    void* user;
    int64_t (*read_at)(void* user, uint64_t offset, void* to, size_t least, size_t most);
} vexa_reader;

/* A picture over the reader's bytes, of any format vexa_picture_read_file() reads; name is used
 * in errors only (may be NULL). A picture of more than max_pixels pixels (0: no limit) is
 * refused, VEXA_TOO_MANY_PIXELS, before its pixels are read; a format that must decode its file
 * whole does so here. The reader is copied, but its user and bytes must stay until the picture
 * is freed with vexa_picture_free(). Such a picture serves one run at a time. */
VEXA_API vexa_status vexa_picture_open_reader(const vexa_reader* reader, const char* name,
                                              uint64_t max_pixels, vexa_picture** picture,
                                              vexa_error** error);

/* The format an output name asks for by its extension, in any letter case: VEXA_FILE_PNG for
 * ".png" in a build with PNG, VEXA_FILE_BMP for any other name. */
VEXA_API vexa_file_format vexa_format_for_name(const char* name);

/* Where a result's file goes. write takes size bytes and returns 0, or an errno value, which
 * ends the run with VEXA_SYSTEM_ERROR and that errno. */
typedef struct vexa_writer {
    void* user;
    int (*write)(void* user, const void* data, size_t size);
} vexa_writer;

/* Reduces the picture into a file of the format, handed to the writer as it is made: the
 * first byte comes once the palette is built and everything the conversion needs is allocated,
 * so that a run refused earlier writes nothing. A format that cannot hold the picture (a PNG
 * without rows: VEXA_PNG_WITHOUT_ROWS) is refused before the progress callback or the listener
 * hears of the run. name is used in errors only (may be NULL). A run that fails or is cancelled
 * stops writing; what the writer received is then the caller's to throw away. */
VEXA_API vexa_status vexa_reduce_to_writer(const vexa_picture* picture, const vexa_options* options,
                                           vexa_file_format format, const vexa_writer* writer,
                                           const char* name, vexa_progress progress, void* user,
                                           vexa_error** error);

/* The listing of a run, for a caller that prints it: called from the thread that runs it, in
 * the run's order, interleaved with the progress callback. */
typedef struct vexa_output_format {
    uint32_t width;
    int32_t height;       /* as a BMP header holds it: negative when stored top down */
    int bits;             /* 1, 4 or 8 */
    int colors;           /* the palette size */
    int transparent_slot; /* the slot of the transparent pixels, or -1 */
} vexa_output_format;

typedef enum vexa_entry_kind {
    VEXA_ENTRY_PLAIN = 0,      /* a palette text colour, or an entry after a centroid pass */
    VEXA_ENTRY_FREQUENT_1 = 1, /* chosen by the first frequent pass: share */
    VEXA_ENTRY_FREQUENT_2 = 2, /* chosen by the second: share, position, list_length */
    VEXA_ENTRY_DISPERSED = 3   /* a dispersed colour: distance */
} vexa_entry_kind;

typedef struct vexa_palette_line {
    vexa_entry_kind kind;
    int slot;
    int r;
    int g;
    int b;
    double share;      /* percent of the counted pixels */
    int position;      /* in the sorted list of colours */
    int list_length;   /* of that list */
    uint32_t distance; /* to the nearest other entry */
} vexa_palette_line;

/* size is sizeof(vexa_listener) as the caller knows it, so that the struct can grow: fields
 * beyond it count as NULL. Every function may be NULL. output_format: the output's format is
 * chosen; palette_line: an entry of the palette is settled; rows_started: the conversion
 * starts its rows; row_done: row `row` (from 0, in the order diffused) is converted;
 * rows_finished: the last row is; palette: the palette in slot order, the slots the options
 * reserve marked reserved (as vexa_result_save_palette() writes it), once it is complete and
 * before vexa_reduce_to_writer() writes a byte (the entries are the library's and last for the
 * call). */
typedef struct vexa_listener {
    size_t size;
    void (*output_format)(void* user, const vexa_output_format* format);
    void (*palette_line)(void* user, const vexa_palette_line* line);
    void (*rows_started)(void* user, uint32_t rows);
    void (*row_done)(void* user, uint32_t row, uint32_t rows);
    void (*rows_finished)(void* user);
    void (*palette)(void* user, const vexa_palette_entry* entries, size_t count);
} vexa_listener;

/* The listener of the runs made with these options (copied; NULL for none), user handed to it
 * untouched. VEXA_INVALID_ARGUMENT for a size below that of the size field itself. */
VEXA_API vexa_status vexa_options_set_listener(vexa_options* options, const vexa_listener* listener,
                                               void* user);

/* Told the name of the temporary file while it may exist, so that a signal handler can remove
 * it: folder is a descriptor of the folder it lies in (open until unwatch), name its name there.
 * Both are called on the writing thread and must be quick; nothing is called on Windows,
 * where the system removes the file. */
typedef struct vexa_file_watch {
    void* user;
    void (*watch)(void* user, int folder, const char* name);
    void (*unwatch)(void* user);
} vexa_file_watch;

/* A file replaced whole or not at all: a regular file (or a new one) is written aside and put
 * in place by vexa_output_file_commit(); anything else (a terminal, a pipe, a device) is
 * written directly. Opening changes nothing on disk that a failure would leave. watch may be
 * NULL (it is copied; its user must last until the file is freed). Freed with
 * vexa_output_file_free(), which abandons a file not committed: the previous file stays as it
 * was, or absent. */
typedef struct vexa_output_file vexa_output_file;

VEXA_API vexa_status vexa_output_file_open(const char* path, const vexa_file_watch* watch,
                                           vexa_output_file** file, vexa_error** error);
/* Buffered. After a failure every later write and the commit fail too. */
VEXA_API vexa_status vexa_output_file_write(vexa_output_file* file, const void* data, size_t size,
                                            vexa_error** error);
/* Flushes and puts the file in place; after a failure the target is as it was. */
VEXA_API vexa_status vexa_output_file_commit(vexa_output_file* file, vexa_error** error);
VEXA_API void vexa_output_file_free(vexa_output_file* file);
/* The standard channel (0, 1 or 2) that an output path such as /dev/stdout, /dev/fd/1 or a link
 * to one stands for, or -1 for any other path (always on Windows): a caller that prints on its
 * channels can tell that a file it writes would go among its messages. */
VEXA_API int vexa_output_channel(const char* path);

#ifdef __cplusplus
}
#endif

#endif
