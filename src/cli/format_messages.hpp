// SPDX-License-Identifier: MIT
// The texts of the JPEG and PNM refusals, in the three forms the other texts take: the Shift-JIS
// bytes written by default, the same text in UTF-8, and English. "%s" stands for the input name
// as typed, written as its bytes stand. format_texts() follows the table chosen for standard error.
#pragma once

#include "cli/messages.hpp"

namespace vexa {

struct FormatTexts {
    const char* bad_jpeg;         // a damaged JPEG file
    const char* cmyk_jpeg;        // a JPEG of CMYK or YCCK colours
    const char* unsupported_jpeg; // a JPEG of 12-bit samples, or beyond the size or memory allowed
    const char* bad_pnm;          // a damaged PNM file, or one beyond the size allowed
};

inline constexpr FormatTexts sjis_format_texts{
    // "%s: JPEG形式ファイルが壊れています。\n"
    .bad_jpeg = "%s: JPEG\x8C`\x8E\xAE\x83t\x83@\x83"
                "C\x83\x8B\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81"
                "B\n",
    // "%s: CMYK形式のJPEGファイルには対応していません。\n"
    .cmyk_jpeg = "%s: CMYK\x8C`\x8E\xAE\x82\xCCJPEG\x83t\x83@\x83"
                 "C\x83\x8B\x82\xC9\x82\xCD\x91\xCE\x89\x9E\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB9"
                 "\x82\xF1\x81"
                 "B\n",
    // "%s: 未対応のJPEG形式ファイルです。\n"
    .unsupported_jpeg = "%s: \x96\xA2\x91\xCE\x89\x9E\x82\xCCJPEG\x8C`\x8E\xAE\x83t\x83@\x83"
                        "C\x83\x8B\x82\xC5\x82\xB7\x81"
                        "B\n",
    // "%s: PNM形式ファイルが壊れています。\n"
    .bad_pnm = "%s: PNM\x8C`\x8E\xAE\x83t\x83@\x83"
               "C\x83\x8B\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81"
               "B\n",
};

inline constexpr FormatTexts utf8_format_texts{
    .bad_jpeg = "%s: JPEG形式ファイルが壊れています。\n",
    .cmyk_jpeg = "%s: CMYK形式のJPEGファイルには対応していません。\n",
    .unsupported_jpeg = "%s: 未対応のJPEG形式ファイルです。\n",
    .bad_pnm = "%s: PNM形式ファイルが壊れています。\n",
};

inline constexpr FormatTexts english_format_texts{
    .bad_jpeg = "%s: damaged JPEG file.\n",
    .cmyk_jpeg = "%s: CMYK JPEG file, not supported.\n",
    .unsupported_jpeg = "%s: unsupported JPEG file.\n",
    .bad_pnm = "%s: damaged PNM file.\n",
};

constexpr bool format_tables_agree(const FormatTexts& a, const FormatTexts& b) {
    return same_conversions(a.bad_jpeg, b.bad_jpeg) && same_conversions(a.cmyk_jpeg, b.cmyk_jpeg) &&
           same_conversions(a.unsupported_jpeg, b.unsupported_jpeg) &&
           same_conversions(a.bad_pnm, b.bad_pnm);
}
static_assert(format_tables_agree(sjis_format_texts, utf8_format_texts) &&
              format_tables_agree(sjis_format_texts, english_format_texts));

// The JPEG and PNM texts that go with a table (standard error's: they are errors).
inline const FormatTexts& format_texts(const Texts& table) {
    if (&table == &utf8_texts) {
        return utf8_format_texts;
    }
    if (&table == &english_texts) {
        return english_format_texts;
    }
    return sjis_format_texts;
}

} // namespace vexa
