// SPDX-License-Identifier: MIT
// Every text the tool prints, as the Shift-JIS bytes it writes. The comment above each gives
// the text as it reads; "%s" stands for the input name as typed.
#pragma once

namespace vexa::msg {

// "入力と出力が同一ファイルです。\n"
inline constexpr char same_file[] =
    "\x93\xFC\x97\xCD\x82\xC6\x8F\x6F\x97\xCD\x82\xAA\x93\xAF\x88\xEA\x83\x74\x83\x40\x83\x43\x83"
    "\x8B\x82\xC5\x82\xB7\x81\x42\n";
// "%s: BMP形式ファイルではありません。\n"
inline constexpr char not_bmp[] = "%s: "
                                  "BMP\x8C\x60\x8E\xAE\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC5\x82"
                                  "\xCD\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\n";
// "%s: 未対応のBMP形式ファイルです。\n"
inline constexpr char unsupported_bmp[] =
    "%s: \x96\xA2\x91\xCE\x89\x9E\x82\xCC"
    "BMP\x8C\x60\x8E\xAE\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC5\x82\xB7\x81\x42\n";
// "%s: 圧縮方式のBMP形式ファイルです。\n"
inline constexpr char compressed_bmp[] =
    "%s: \x88\xB3\x8F\x6B\x95\xFB\x8E\xAE\x82\xCC"
    "BMP\x8C\x60\x8E\xAE\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC5\x82\xB7\x81\x42\n";
// "%s: 画像データが不足しています。\n"
inline constexpr char pixel_data_short[] =
    "%s: "
    "\x89\xE6\x91\x9C\x83\x66\x81\x5B\x83\x5E\x82\xAA\x95\x73\x91\xAB\x82\xB5\x82\xC4\x82\xA2\x82"
    "\xDC\x82\xB7\x81\x42\n";
// "使用可能なパレット数が２つ未満です。\n"
inline constexpr char too_few_usable[] =
    "\x8E\x67\x97\x70\x89\xC2\x94\x5C\x82\xC8\x83\x70\x83\x8C\x83\x62\x83\x67\x90\x94\x82\xAA\x82"
    "\x51\x82\xC2\x96\xA2\x96\x9E\x82\xC5\x82\xB7\x81\x42\n";
// "パレット指定の番号がパレット数を超えています。\n"
inline constexpr char slot_beyond_size[] =
    "\x83\x70\x83\x8C\x83\x62\x83\x67\x8E\x77\x92\xE8\x82\xCC\x94\xD4\x8D\x86\x82\xAA\x83\x70\x83"
    "\x8C\x83\x62\x83\x67\x90\x94\x82\xF0\x92\xB4\x82\xA6\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42"
    "\n";
// "内部処理が不正です。\n"
inline constexpr char internal_error[] =
    "\x93\xE0\x95\x94\x8F\x88\x97\x9D\x82\xAA\x95\x73\x90\xB3\x82\xC5\x82\xB7\x81\x42\n";
// "\n<出力画像ファイル情報>\n"
inline constexpr char head_output_info[] =
    "\n<\x8F\x6F\x97\xCD\x89\xE6\x91\x9C\x83\x74\x83\x40\x83\x43\x83\x8B\x8F\xEE\x95\xF1>\n";
// "\n<システムカラーパレット作成>\n"
inline constexpr char head_system_palette[] =
    "\n<"
    "\x83\x56\x83\x58\x83\x65\x83\x80\x83\x4A\x83\x89\x81\x5B\x83\x70\x83\x8C\x83\x62\x83\x67\x8D"
    "\xEC\x90\xAC>\n";
// "\n<最適化カラーパレット作成>\n"
inline constexpr char head_optimised_palette[] =
    "\n<"
    "\x8D\xC5\x93\x4B\x89\xBB\x83\x4A\x83\x89\x81\x5B\x83\x70\x83\x8C\x83\x62\x83\x67\x8D\xEC\x90"
    "\xAC>\n";
// "\n<画像色データ抽出>\n"
inline constexpr char head_census[] =
    "\n<\x89\xE6\x91\x9C\x90\x46\x83\x66\x81\x5B\x83\x5E\x92\x8A\x8F\x6F>\n";
// "\n<頻出色ソート>\n"
inline constexpr char head_sort[] = "\n<\x95\x70\x8F\x6F\x90\x46\x83\x5C\x81\x5B\x83\x67>\n";
// "\n<指定パレット割り当て>\n"
inline constexpr char head_specified[] =
    "\n<\x8E\x77\x92\xE8\x83\x70\x83\x8C\x83\x62\x83\x67\x8A\x84\x82\xE8\x93\x96\x82\xC4>\n";
// "\n<頻出色パレット割り当て1>\n"
inline constexpr char head_frequent_1[] =
    "\n<\x95\x70\x8F\x6F\x90\x46\x83\x70\x83\x8C\x83\x62\x83\x67\x8A\x84\x82\xE8\x93\x96\x82\xC4"
    "1>\n";
// "\n<頻出色パレット割り当て2>\n"
inline constexpr char head_frequent_2[] =
    "\n<\x95\x70\x8F\x6F\x90\x46\x83\x70\x83\x8C\x83\x62\x83\x67\x8A\x84\x82\xE8\x93\x96\x82\xC4"
    "2>\n";
// "\n<頻出色パレット重心色計算>\n"
inline constexpr char head_frequent_centroids[] =
    "\n<"
    "\x95\x70\x8F\x6F\x90\x46\x83\x70\x83\x8C\x83\x62\x83\x67\x8F\x64\x90\x53\x90\x46\x8C\x76\x8E"
    "\x5A>\n";
// "\n<分散色パレット重心色計算>\n"
inline constexpr char head_dispersed_centroids[] =
    "\n<"
    "\x95\xAA\x8E\x55\x90\x46\x83\x70\x83\x8C\x83\x62\x83\x67\x8F\x64\x90\x53\x90\x46\x8C\x76\x8E"
    "\x5A>\n";
// "\n<分散色パレット割り当て>\n"
inline constexpr char head_dispersed[] =
    "\n<\x95\xAA\x8E\x55\x90\x46\x83\x70\x83\x8C\x83\x62\x83\x67\x8A\x84\x82\xE8\x93\x96\x82\xC4>"
    "\n";
// "\n<画像ファイル減色変換>\n"
inline constexpr char head_conversion[] =
    "\n<\x89\xE6\x91\x9C\x83\x74\x83\x40\x83\x43\x83\x8B\x8C\xB8\x90\x46\x95\xCF\x8A\xB7>\n";
inline constexpr char usage_text[] =
    "usage:\tvexa [options] <infile> <outfile>\n" // usage:\tvexa [options] <infile> <outfile>
    "options:\n"                                  // options:
    "\t-bit <bit>        [4]  1,4,8\n"            // \t-bit <bit>        [4]  1,4,8
    "\t-psiz <pal_size>  [16] 2\x81\x60"
    "64\n"                                                        // \t-psiz <pal_size>  [16] 2〜64
    "\t-sysc\n"                                                   // \t-sysc
    "\t-nomes\n"                                                  // \t-nomes
    "\t-pal [<pal>:]<RRGGBB|RGB|x>[,[<pal>:]<RRGGBB|RGB|x>...]\n" // \t-pal
                                                                  // [<pal>:]<RRGGBB|RGB|x>[,[<pal>:]<RRGGBB|RGB|x>...]
    "\t-y <y>            [6]  2\x81\x60"
    "8\n" // \t-y <y>            [6]  2〜8
    "\t-r <r>            [4]  2\x81\x60"
    "8\n" // \t-r <r>            [4]  2〜8
    "\t-b <b>            [4]  2\x81\x60"
    "8\n" // \t-b <b>            [4]  2〜8
    "\t-f <f>            [1]  0\x81\x60"
    "10\n" // \t-f <f>            [1]  0〜10
    "\t-l <l>                 1\x81\x60"
    "20\n" // \t-l <l>                 1〜20
    "\t-s <s>            [9]  0\x81\x60"
    "10\n"; // \t-s <s>            [9]  0〜10

// Lines printed with the output image information and by the palette build.
inline constexpr char width_line[] = "Width    : %ld\n";
inline constexpr char height_line[] = "Height   : %ld\n";
inline constexpr char bit_type_line[] = "Bit Type : %d\n";
inline constexpr char pal_size_line[] = "Pal Size : %d\n";
inline constexpr char entry_line[] = "%3d : %3d %3d %3d\n";
inline constexpr char frequent_1_line[] = "%3d : %3d %3d %3d * hist %6.2lf%%\n";
inline constexpr char frequent_2_line[] = "%3d : %3d %3d %3d + hist %6.2lf%% : %4d/%4d\n";
inline constexpr char dispersed_line[] = "%3d : %3d %3d %3d : dist %6lu\n";

// The name of the system's error report for an allocation that failed.
inline constexpr char malloc_name[] = "malloc";

} // namespace vexa::msg
