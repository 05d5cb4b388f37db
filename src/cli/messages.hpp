// SPDX-License-Identifier: MIT
// Every text the tool prints, in three tables: the Shift-JIS bytes it has always written, the
// same texts in UTF-8, and English (the lines of numbers, the same in all three, stand once
// beside them). The program entry picks a table for each channel at start, from VEXA_MESSAGES
// and, for a terminal, the locale.
// A format takes the same printf conversions in every table, so one call serves them all.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace vexa {

struct Texts {
    // Errors, on standard error. "%s" stands for the input name as typed, written as its
    // bytes stand in every table.
    const char* same_file;
    const char* not_bmp;
    const char* unsupported_bmp;
    const char* compressed_bmp;
    const char* pixel_data_short;
    const char* too_few_usable;
    const char* slot_beyond_size;
    const char* internal_error;
    // Headings of the progress text: a line feed, the name in angle brackets, a line feed.
    const char* head_output_info;
    const char* head_system_palette;
    const char* head_optimised_palette;
    const char* head_census;
    const char* head_sort;
    const char* head_specified;
    const char* head_frequent_1;
    const char* head_frequent_2;
    const char* head_frequent_centroids;
    const char* head_dispersed_centroids;
    const char* head_dispersed;
    const char* head_conversion;
    // The usage text, on standard error.
    const char* usage_text;
    // The line before the usage text that names what is wrong with the command line: the
    // argument as typed, and why. The range of an option is one of the two range texts, and a
    // value read as another number is shown with the number read.
    const char* reason_unknown_option;
    const char* reason_missing_value;
    const char* reason_out_of_range;
    const char* range_span;
    const char* range_bit;
    const char* value_read_as;
    const char* reason_third_name;
    const char* reason_no_input;
    const char* reason_no_output;
    const char* reason_pal_end;   // the character's position, from 1
    const char* reason_pal_slot;  // the slot number and the entry's position
    const char* reason_pal_twice; // the slot number and the entry's position
    const char* reason_pal_full;  // the entry's position
    // A VEXA_THREADS that is not a number of threads, on standard error.
    const char* threads_warning;
    // The batch (-o DIR): a picture done (input, output) on standard output, a picture that
    // failed (input) before its reason on standard error, and the closing count (done, all).
    const char* batch_done;
    const char* batch_failed;
    const char* batch_count;
    // A batch refused before anything is written: an input named twice (input); an output
    // that is an input (input, output); two inputs giving one output (input, input, output).
    const char* batch_named_twice;
    const char* batch_over_input;
    const char* batch_same_output;
    // A batch's output folder (its name) that does not exist, or that is not a folder.
    const char* batch_no_folder;
    const char* batch_not_folder;
    // The values -ext takes, in the out-of-range reason; a batch option without -o.
    const char* range_choice;
    const char* range_dither; // the values -dither takes
    const char* reason_batch_only;
    const char* reason_single_only; // argument: an option that a batch cannot take
};

// The lines printed with the output image information and by the palette build, and the name
// of the system's error report for an allocation that failed, read the same in every table:
// they stand here once, beside the tables.
namespace number_lines {
inline constexpr const char* width_line = "Width    : %ld\n";
inline constexpr const char* height_line = "Height   : %ld\n";
inline constexpr const char* bit_type_line = "Bit Type : %d\n";
inline constexpr const char* pal_size_line = "Pal Size : %d\n";
inline constexpr const char* entry_line = "%3d : %3d %3d %3d\n";
inline constexpr const char* frequent_1_line = "%3d : %3d %3d %3d * hist %6.2lf%%\n";
inline constexpr const char* frequent_2_line = "%3d : %3d %3d %3d + hist %6.2lf%% : %4d/%4d\n";
inline constexpr const char* dispersed_line = "%3d : %3d %3d %3d : dist %6lu\n";
inline constexpr const char* malloc_name = "malloc";
// --version, for scripts as much as for people: the version, and the formats built in.
inline constexpr const char* version_line = "vexa %d.%d.%d\n";
inline constexpr const char* formats_line = "formats: %s\n";
} // namespace number_lines

// The Shift-JIS bytes the tool has always written.
inline constexpr Texts sjis_texts{
    .same_file = "\x93\xFC\x97\xCD\x82\xC6\x8F\x6F\x97\xCD\x82\xAA\x93\xAF\x88\xEA\x83\x74\x83\x40"
                 "\x83\x43\x83\x8B\x82\xC5\x82\xB7\x81\x42\n",
    .not_bmp = "%s: "
               "BMP\x8C\x60\x8E\xAE\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC5\x82\xCD\x82\xA0\x82\xE8"
               "\x82\xDC\x82\xB9\x82\xF1\x81\x42\n",
    .unsupported_bmp =
        "%s: \x96\xA2\x91\xCE\x89\x9E\x82\xCC"
        "BMP\x8C\x60\x8E\xAE\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC5\x82\xB7\x81\x42\n",
    .compressed_bmp =
        "%s: \x88\xB3\x8F\x6B\x95\xFB\x8E\xAE\x82\xCC"
        "BMP\x8C\x60\x8E\xAE\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC5\x82\xB7\x81\x42\n",
    .pixel_data_short = "%s: "
                        "\x89\xE6\x91\x9C\x83\x66\x81\x5B\x83\x5E\x82\xAA\x95\x73\x91\xAB\x82\xB5"
                        "\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42\n",
    .too_few_usable = "\x8E\x67\x97\x70\x89\xC2\x94\x5C\x82\xC8\x83\x70\x83\x8C\x83\x62\x83\x67\x90"
                      "\x94\x82\xAA\x82\x51\x82\xC2\x96\xA2\x96\x9E\x82\xC5\x82\xB7\x81\x42\n",
    .slot_beyond_size = "\x83\x70\x83\x8C\x83\x62\x83\x67\x8E\x77\x92\xE8\x82\xCC\x94\xD4\x8D\x86"
                        "\x82\xAA\x83\x70\x83\x8C\x83\x62\x83\x67\x90\x94\x82\xF0\x92\xB4\x82\xA6"
                        "\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42\n",
    .internal_error =
        "\x93\xE0\x95\x94\x8F\x88\x97\x9D\x82\xAA\x95\x73\x90\xB3\x82\xC5\x82\xB7\x81\x42\n",
    .head_output_info =
        "\n<\x8F\x6F\x97\xCD\x89\xE6\x91\x9C\x83\x74\x83\x40\x83\x43\x83\x8B\x8F\xEE\x95\xF1>\n",
    .head_system_palette = "\n<"
                           "\x83\x56\x83\x58\x83\x65\x83\x80\x83\x4A\x83\x89\x81\x5B\x83\x70\x83"
                           "\x8C\x83\x62\x83\x67\x8D\xEC\x90\xAC>\n",
    .head_optimised_palette = "\n<"
                              "\x8D\xC5\x93\x4B\x89\xBB\x83\x4A\x83\x89\x81\x5B\x83\x70\x83\x8C\x83"
                              "\x62\x83\x67\x8D\xEC\x90\xAC>\n",
    .head_census = "\n<\x89\xE6\x91\x9C\x90\x46\x83\x66\x81\x5B\x83\x5E\x92\x8A\x8F\x6F>\n",
    .head_sort = "\n<\x95\x70\x8F\x6F\x90\x46\x83\x5C\x81\x5B\x83\x67>\n",
    .head_specified =
        "\n<\x8E\x77\x92\xE8\x83\x70\x83\x8C\x83\x62\x83\x67\x8A\x84\x82\xE8\x93\x96\x82\xC4>\n",
    .head_frequent_1 =
        "\n<"
        "\x95\x70\x8F\x6F\x90\x46\x83\x70\x83\x8C\x83\x62\x83\x67\x8A\x84\x82\xE8\x93\x96\x82\xC4"
        "1>\n",
    .head_frequent_2 =
        "\n<"
        "\x95\x70\x8F\x6F\x90\x46\x83\x70\x83\x8C\x83\x62\x83\x67\x8A\x84\x82\xE8\x93\x96\x82\xC4"
        "2>\n",
    .head_frequent_centroids = "\n<"
                               "\x95\x70\x8F\x6F\x90\x46\x83\x70\x83\x8C\x83\x62\x83\x67\x8F\x64"
                               "\x90\x53\x90\x46\x8C\x76\x8E\x5A>\n",
    .head_dispersed_centroids = "\n<"
                                "\x95\xAA\x8E\x55\x90\x46\x83\x70\x83\x8C\x83\x62\x83\x67\x8F\x64"
                                "\x90\x53\x90\x46\x8C\x76\x8E\x5A>\n",
    .head_dispersed = "\n<"
                      "\x95\xAA\x8E\x55\x90\x46\x83\x70\x83\x8C\x83\x62\x83\x67\x8A\x84\x82\xE8\x93"
                      "\x96\x82\xC4>\n",
    .head_conversion =
        "\n<\x89\xE6\x91\x9C\x83\x74\x83\x40\x83\x43\x83\x8B\x8C\xB8\x90\x46\x95\xCF\x8A\xB7>\n",
    .usage_text = "usage:\tvexa [options] <infile> <outfile>\n"
                  "options:\n"
                  "\t-bit <bit>        [4]  1,4,8\n"
                  "\t-psiz <pal_size>  [16] 2\x81\x60"
                  "64\n"
                  "\t-sysc\n"
                  "\t-nomes\n"
                  "\t-pal [<pal>:]<RRGGBB|RGB|x>[,[<pal>:]<RRGGBB|RGB|x>...]\n"
                  "\t-y <y>            [6]  2\x81\x60"
                  "8\n"
                  "\t-r <r>            [4]  2\x81\x60"
                  "8\n"
                  "\t-b <b>            [4]  2\x81\x60"
                  "8\n"
                  "\t-f <f>            [1]  0\x81\x60"
                  "10\n"
                  "\t-l <l>                 1\x81\x60"
                  "20\n"
                  "\t-s <s>            [9]  0\x81\x60"
                  "10\n",
    // "%s は不明なオプションです。"
    .reason_unknown_option = "%s "
                             "\x82\xCD\x95\x73\x96\xBE\x82\xC8\x83\x49\x83\x76\x83\x56\x83\x87\x83"
                             "\x93\x82\xC5\x82\xB7\x81\x42\n",
    // "%s の後に値がありません。"
    .reason_missing_value = "%s "
                            "\x82\xCC\x8C\xE3\x82\xC9\x92\x6C\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82"
                            "\xB9\x82\xF1\x81\x42\n",
    // "%s には %sを指定します（%s は不可）。"
    .reason_out_of_range =
        "%s \x82\xC9\x82\xCD %s\x82\xF0\x8E\x77\x92\xE8\x82\xB5\x82\xDC\x82\xB7\x81\x69%s "
        "\x82\xCD\x95\x73\x89\xC2\x81\x6A\x81\x42\n",
    // "%d〜%d"
    .range_span = "%d\x81\x60%d",
    // "1、4、8 のいずれか"
    .range_bit = "1\x81\x41"
                 "4\x81\x41"
                 "8 \x82\xCC\x82\xA2\x82\xB8\x82\xEA\x82\xA9",
    // "%s（%d と読みます）"
    .value_read_as = "%s\x81\x69%d \x82\xC6\x93\xC7\x82\xDD\x82\xDC\x82\xB7\x81\x6A",
    // "3つ目のファイル名です: %s"
    .reason_third_name =
        "3\x82\xC2\x96\xDA\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC\x82\xC5\x82\xB7: %s\n",
    // "入力ファイル名と出力ファイル名がありません。"
    .reason_no_input = "\x93\xFC\x97\xCD\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC\x82\xC6\x8F\x6F"
                       "\x97\xCD\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC\x82\xAA\x82\xA0\x82\xE8"
                       "\x82\xDC\x82\xB9\x82\xF1\x81\x42\n",
    // "出力ファイル名がありません。"
    .reason_no_output = "\x8F\x6F\x97\xCD\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC\x82\xAA\x82\xA0"
                        "\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\n",
    // "-pal: %d 文字目にはコンマか末尾が必要です。"
    .reason_pal_end = "-pal: %d "
                      "\x95\xB6\x8E\x9A\x96\xDA\x82\xC9\x82\xCD\x83\x52\x83\x93\x83\x7D\x82\xA9\x96"
                      "\x96\x94\xF6\x82\xAA\x95\x4B\x97\x76\x82\xC5\x82\xB7\x81\x42\n",
    // "-pal: パレット番号 %d（%d 文字目）は 0〜255 の範囲外です。"
    .reason_pal_slot = "-pal: \x83\x70\x83\x8C\x83\x62\x83\x67\x94\xD4\x8D\x86 %d\x81\x69%d "
                       "\x95\xB6\x8E\x9A\x96\xDA\x81\x6A\x82\xCD 0\x81\x60"
                       "255 \x82\xCC\x94\xCD\x88\xCD\x8A\x4F\x82\xC5\x82\xB7\x81\x42\n",
    // "-pal: パレット番号 %d（%d 文字目）が二度指定されています。"
    .reason_pal_twice = "-pal: \x83\x70\x83\x8C\x83\x62\x83\x67\x94\xD4\x8D\x86 %d\x81\x69%d "
                        "\x95\xB6\x8E\x9A\x96\xDA\x81\x6A\x82\xAA\x93\xF1\x93\x78\x8E\x77\x92\xE8"
                        "\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42\n",
    // "-pal: %d 文字目の色を置く空きパレットがありません。"
    .reason_pal_full =
        "-pal: %d "
        "\x95\xB6\x8E\x9A\x96\xDA\x82\xCC\x90\x46\x82\xF0\x92\x75\x82\xAD\x8B\xF3\x82\xAB\x83\x70"
        "\x83\x8C\x83\x62\x83\x67\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\n",
    // "VEXA_THREADS=%s は 0〜1024 の数ではありません。スレッド数は自動で決めます。"
    .threads_warning = "VEXA_THREADS=%s \x82\xCD 0\x81\x60"
                       "1024 "
                       "\x82\xCC\x90\x94\x82\xC5\x82\xCD\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1"
                       "\x81\x42\x83\x58\x83\x8C\x83\x62\x83\x68\x90\x94\x82\xCD\x8E\xA9\x93\xAE"
                       "\x82\xC5\x8C\x88\x82\xDF\x82\xDC\x82\xB7\x81\x42\n",
    .batch_done = "%s -> %s\n",
    // "%s: 変換できませんでした。"
    .batch_failed =
        "%s: \x95\xCF\x8A\xB7\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81"
        "B\n",
    // "%d 枚を変換しました（全 %d 枚）。"
    .batch_count = "%d \x96\x87\x82\xF0\x95\xCF\x8A\xB7\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81i\x91S "
                   "%d \x96\x87\x81j\x81"
                   "B\n",
    // "%s: 入力に二度指定されています。"
    .batch_named_twice = "%s: "
                         "\x93\xFC\x97\xCD\x82\xC9\x93\xF1\x93x\x8Ew\x92\xE8\x82\xB3\x82\xEA\x82"
                         "\xC4\x82\xA2\x82\xDC\x82\xB7\x81"
                         "B\n",
    // "%s: 出力 %s が入力を上書きします。"
    .batch_over_input =
        "%s: \x8Fo\x97\xCD %s "
        "\x82\xAA\x93\xFC\x97\xCD\x82\xF0\x8F\xE3\x8F\x91\x82\xAB\x82\xB5\x82\xDC\x82\xB7\x81"
        "B\n",
    // "%s と %s の出力がどちらも %s です。"
    .batch_same_output =
        "%s \x82\xC6 %s \x82\xCC\x8Fo\x97\xCD\x82\xAA\x82\xC7\x82\xBF\x82\xE7\x82\xE0 %s "
        "\x82\xC5\x82\xB7\x81"
        "B\n",
    // "%s: 出力先のフォルダがありません。"
    .batch_no_folder =
        "%s: \x8Fo\x97\xCD\x90\xE6\x82\xCC\x83t\x83H\x83\x8B\x83_\x82\xAA\x82\xA0\x82\xE8"
        "\x82\xDC\x82\xB9\x82\xF1\x81"
        "B\n",
    // "%s: フォルダではありません。"
    .batch_not_folder =
        "%s: \x83t\x83H\x83\x8B\x83_\x82\xC5\x82\xCD\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81"
        "B\n",
    // "png または bmp"
    .range_choice = "png \x82\xDC\x82\xBD\x82\xCD bmp",
    // "fs、serpentine、ordered または none"
    .range_dither = "fs\x81\x41serpentine\x81\x41ordered \x82\xDC\x82\xBD\x82\xCD none",
    // "%s は -o と共に指定します。"
    .reason_batch_only =
        "%s \x82\xCD -o \x82\xC6\x8B\xA4\x82\xC9\x8Ew\x92\xE8\x82\xB5\x82\xDC\x82\xB7\x81"
        "B\n",
    .reason_single_only =
        "%s \x82\xCD -o "
        "\x82\xC6\x8B\xA4\x82\xC9\x82\xCD\x8Ew\x92\xE8\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x81"
        "B\n",
};

// The same texts in UTF-8 (the wave dash of the ranges is U+301C, as iconv reads 0x81 0x60).
inline constexpr Texts utf8_texts{
    .same_file = "入力と出力が同一ファイルです。\n",
    .not_bmp = "%s: BMP形式ファイルではありません。\n",
    .unsupported_bmp = "%s: 未対応のBMP形式ファイルです。\n",
    .compressed_bmp = "%s: 圧縮方式のBMP形式ファイルです。\n",
    .pixel_data_short = "%s: 画像データが不足しています。\n",
    .too_few_usable = "使用可能なパレット数が２つ未満です。\n",
    .slot_beyond_size = "パレット指定の番号がパレット数を超えています。\n",
    .internal_error = "内部処理が不正です。\n",
    .head_output_info = "\n<出力画像ファイル情報>\n",
    .head_system_palette = "\n<システムカラーパレット作成>\n",
    .head_optimised_palette = "\n<最適化カラーパレット作成>\n",
    .head_census = "\n<画像色データ抽出>\n",
    .head_sort = "\n<頻出色ソート>\n",
    .head_specified = "\n<指定パレット割り当て>\n",
    .head_frequent_1 = "\n<頻出色パレット割り当て1>\n",
    .head_frequent_2 = "\n<頻出色パレット割り当て2>\n",
    .head_frequent_centroids = "\n<頻出色パレット重心色計算>\n",
    .head_dispersed_centroids = "\n<分散色パレット重心色計算>\n",
    .head_dispersed = "\n<分散色パレット割り当て>\n",
    .head_conversion = "\n<画像ファイル減色変換>\n",
    .usage_text = "usage:\tvexa [options] <infile> <outfile>\n"
                  "options:\n"
                  "\t-bit <bit>        [4]  1,4,8\n"
                  "\t-psiz <pal_size>  [16] 2〜64\n"
                  "\t-sysc\n"
                  "\t-nomes\n"
                  "\t-pal [<pal>:]<RRGGBB|RGB|x>[,[<pal>:]<RRGGBB|RGB|x>...]\n"
                  "\t-y <y>            [6]  2〜8\n"
                  "\t-r <r>            [4]  2〜8\n"
                  "\t-b <b>            [4]  2〜8\n"
                  "\t-f <f>            [1]  0〜10\n"
                  "\t-l <l>                 1〜20\n"
                  "\t-s <s>            [9]  0〜10\n",
    .reason_unknown_option = "%s は不明なオプションです。\n",
    .reason_missing_value = "%s の後に値がありません。\n",
    .reason_out_of_range = "%s には %sを指定します（%s は不可）。\n",
    .range_span = "%d〜%d",
    .range_bit = "1、4、8 のいずれか",
    .value_read_as = "%s（%d と読みます）",
    .reason_third_name = "3つ目のファイル名です: %s\n",
    .reason_no_input = "入力ファイル名と出力ファイル名がありません。\n",
    .reason_no_output = "出力ファイル名がありません。\n",
    .reason_pal_end = "-pal: %d 文字目にはコンマか末尾が必要です。\n",
    .reason_pal_slot = "-pal: パレット番号 %d（%d 文字目）は 0〜255 の範囲外です。\n",
    .reason_pal_twice = "-pal: パレット番号 %d（%d 文字目）が二度指定されています。\n",
    .reason_pal_full = "-pal: %d 文字目の色を置く空きパレットがありません。\n",
    .threads_warning =
        "VEXA_THREADS=%s は 0〜1024 の数ではありません。スレッド数は自動で決めます。\n",
    .batch_done = "%s -> %s\n",
    .batch_failed = "%s: 変換できませんでした。\n",
    .batch_count = "%d 枚を変換しました（全 %d 枚）。\n",
    .batch_named_twice = "%s: 入力に二度指定されています。\n",
    .batch_over_input = "%s: 出力 %s が入力を上書きします。\n",
    .batch_same_output = "%s と %s の出力がどちらも %s です。\n",
    .batch_no_folder = "%s: 出力先のフォルダがありません。\n",
    .batch_not_folder = "%s: フォルダではありません。\n",
    .range_choice = "png または bmp",
    .range_dither = "fs、serpentine、ordered または none",
    .reason_batch_only = "%s は -o と共に指定します。\n",
    .reason_single_only = "%s は -o と共には指定できません。\n",
};

// English, in UTF-8.
inline constexpr Texts english_texts{
    .same_file = "Input and output are the same file.\n",
    .not_bmp = "%s: not a BMP, PNG, JPEG or PNM file.\n",
    .unsupported_bmp = "%s: unsupported BMP file.\n",
    .compressed_bmp = "%s: compressed BMP file, not supported.\n",
    .pixel_data_short = "%s: the image data is incomplete.\n",
    .too_few_usable = "Fewer than two palette entries are usable.\n",
    .slot_beyond_size = "A -pal slot number is beyond the palette size.\n",
    .internal_error = "Internal processing error.\n",
    .head_output_info = "\n<Output image file information>\n",
    .head_system_palette = "\n<Making the system colour palette>\n",
    .head_optimised_palette = "\n<Making the optimised colour palette>\n",
    .head_census = "\n<Extracting the image colour data>\n",
    .head_sort = "\n<Sorting the frequent colours>\n",
    .head_specified = "\n<Assigning the pinned colours>\n",
    .head_frequent_1 = "\n<Assigning the frequent colours, pass 1>\n",
    .head_frequent_2 = "\n<Assigning the frequent colours, pass 2>\n",
    .head_frequent_centroids = "\n<Computing the centroids of the frequent colours>\n",
    .head_dispersed_centroids = "\n<Computing the centroids of the dispersed colours>\n",
    .head_dispersed = "\n<Assigning the dispersed colours>\n",
    .head_conversion = "\n<Reducing the colours of the image file>\n",
    .usage_text = "usage:\tvexa [options] <infile> <outfile>\n"
                  "options:\n"
                  "\t-bit <bit>        [4]  1,4,8\n"
                  "\t-psiz <pal_size>  [16] 2-64\n"
                  "\t-sysc\n"
                  "\t-nomes\n"
                  "\t-pal [<pal>:]<RRGGBB|RGB|x>[,[<pal>:]<RRGGBB|RGB|x>...]\n"
                  "\t-y <y>            [6]  2-8\n"
                  "\t-r <r>            [4]  2-8\n"
                  "\t-b <b>            [4]  2-8\n"
                  "\t-f <f>            [1]  0-10\n"
                  "\t-l <l>                 1-20\n"
                  "\t-s <s>            [9]  0-10\n",
    .reason_unknown_option = "unknown option %s\n",
    .reason_missing_value = "%s needs a value after it\n",
    .reason_out_of_range = "%s takes %s, not %s\n",
    .range_span = "%d to %d",
    .range_bit = "1, 4 or 8",
    .value_read_as = "%s (read as %d)",
    .reason_third_name = "a third file name: %s\n",
    .reason_no_input = "no input and no output file name\n",
    .reason_no_output = "no output file name\n",
    .reason_pal_end = "-pal: a comma or the end expected at character %d\n",
    .reason_pal_slot = "-pal: slot %d at character %d is not from 0 to 255\n",
    .reason_pal_twice = "-pal: slot %d at character %d is pinned twice\n",
    .reason_pal_full = "-pal: no free slot for the entry at character %d\n",
    .threads_warning =
        "VEXA_THREADS=%s is not a number from 0 to 1024: the threads are chosen automatically\n",
    .batch_done = "%s -> %s\n",
    .batch_failed = "%s: not converted\n",
    .batch_count = "%d of %d pictures converted\n",
    .batch_named_twice = "%s: named twice as an input\n",
    .batch_over_input = "%s: its output %s would overwrite an input\n",
    .batch_same_output = "%s and %s both give %s\n",
    .batch_no_folder = "%s: no such folder for the outputs\n",
    .batch_not_folder = "%s: not a folder\n",
    .range_choice = "png or bmp",
    .range_dither = "fs, serpentine, ordered or none",
    .reason_batch_only = "%s works only with -o\n",
    .reason_single_only = "%s does not work with -o\n",
};

// Every member of Texts, for the checks that walk all texts of a table.
inline constexpr const char* Texts::*every_text[] = {&Texts::same_file,
                                                     &Texts::not_bmp,
                                                     &Texts::unsupported_bmp,
                                                     &Texts::compressed_bmp,
                                                     &Texts::pixel_data_short,
                                                     &Texts::too_few_usable,
                                                     &Texts::slot_beyond_size,
                                                     &Texts::internal_error,
                                                     &Texts::head_output_info,
                                                     &Texts::head_system_palette,
                                                     &Texts::head_optimised_palette,
                                                     &Texts::head_census,
                                                     &Texts::head_sort,
                                                     &Texts::head_specified,
                                                     &Texts::head_frequent_1,
                                                     &Texts::head_frequent_2,
                                                     &Texts::head_frequent_centroids,
                                                     &Texts::head_dispersed_centroids,
                                                     &Texts::head_dispersed,
                                                     &Texts::head_conversion,
                                                     &Texts::usage_text,
                                                     &Texts::reason_unknown_option,
                                                     &Texts::reason_missing_value,
                                                     &Texts::reason_out_of_range,
                                                     &Texts::range_span,
                                                     &Texts::range_bit,
                                                     &Texts::value_read_as,
                                                     &Texts::reason_third_name,
                                                     &Texts::reason_no_input,
                                                     &Texts::reason_no_output,
                                                     &Texts::reason_pal_end,
                                                     &Texts::reason_pal_slot,
                                                     &Texts::reason_pal_twice,
                                                     &Texts::reason_pal_full,
                                                     &Texts::threads_warning,
                                                     &Texts::batch_done,
                                                     &Texts::batch_failed,
                                                     &Texts::batch_count,
                                                     &Texts::batch_named_twice,
                                                     &Texts::batch_over_input,
                                                     &Texts::batch_same_output,
                                                     &Texts::batch_no_folder,
                                                     &Texts::batch_not_folder,
                                                     &Texts::range_choice,
                                                     &Texts::range_dither,
                                                     &Texts::reason_batch_only,
                                                     &Texts::reason_single_only};
static_assert(std::size(every_text) * sizeof(const char*) == sizeof(Texts),
              "every_text must list every member of Texts");

// The table a value of VEXA_MESSAGES asks for: "utf-8" or "en"; unset (null) or anything
// else ("shift-jis" among them) gives the Shift-JIS bytes.
const Texts& texts_for(const char* env_value);

// The table a terminal gets from the locale's variables (the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty), read from their text as language_TERRITORY.ENCODING@modifier
// rather than through the installed locales: Japanese in UTF-8 gets the UTF-8 table, Japanese
// in Shift-JIS (SJIS, SHIFT_JIS, CP932) the Shift-JIS one, everything else English.
const Texts& texts_for_locale(const char* lc_all, const char* lc_messages, const char* lang);

// The tables of one run: standard output's, standard error's, and whether a refused command
// line is explained by a line before the usage text.
struct TextChoice {
    const Texts* out = &sjis_texts;
    const Texts* err = &sjis_texts;
    bool reasons = false;
};

// What a run prints in: a channel that is a terminal gets terminal_table unless VEXA_MESSAGES
// is set (and not empty); any other channel gets what VEXA_MESSAGES selects, so that pipes and
// files keep their bytes. Reasons are given on a terminal, or when VEXA_MESSAGES asks for
// UTF-8 or English.
TextChoice choose_texts(const char* vexa_messages, const Texts& terminal_table, bool out_terminal,
                        bool err_terminal);

namespace texts_detail {

constexpr bool is_conversion_letter(char c) {
    return c != '\0' && std::string_view("diouxXeEfFgGaAcspn").find(c) != std::string_view::npos;
}

// The first conversion at or after p, as [begin, end); begin is null when none is left. "%%"
// prints a percent sign and takes no argument, so it is no conversion.
struct Conversion {
    const char* begin;
    const char* end;
};
constexpr Conversion next_conversion(const char* p) {
    while (*p != '\0') {
        if (*p != '%') {
            ++p;
        } else if (p[1] == '%') {
            p += 2;
        } else {
            const char* end = p + 1;
            while (*end != '\0' && !is_conversion_letter(*end)) {
                ++end;
            }
            return {p, *end == '\0' ? end : end + 1};
        }
    }
    return {nullptr, p};
}

} // namespace texts_detail

// True when the two formats take the same arguments the same way: the same conversions in the
// same order, each compared whole (flags, width, precision and length too).
constexpr bool same_conversions(const char* a, const char* b) {
    for (;;) {
        const texts_detail::Conversion x = texts_detail::next_conversion(a);
        const texts_detail::Conversion y = texts_detail::next_conversion(b);
        if (x.begin == nullptr || y.begin == nullptr) {
            return x.begin == y.begin;
        }
        const auto length = [](const texts_detail::Conversion& c) {
            return static_cast<std::size_t>(c.end - c.begin);
        };
        if (std::string_view(x.begin, length(x)) != std::string_view(y.begin, length(y))) {
            return false;
        }
        a = x.end;
        b = y.end;
    }
}

// True when every text of both tables is present and takes the other's conversions.
constexpr bool tables_agree(const Texts& a, const Texts& b) {
    for (const char* Texts::*text : every_text) {
        if (a.*text == nullptr || b.*text == nullptr || !same_conversions(a.*text, b.*text)) {
            return false;
        }
    }
    return true;
}
static_assert(tables_agree(sjis_texts, utf8_texts));
static_assert(tables_agree(sjis_texts, english_texts));

// Today's names, for the code that has not moved to texts() yet: the Shift-JIS table.
namespace msg {
inline constexpr const char* same_file = sjis_texts.same_file;
inline constexpr const char* not_bmp = sjis_texts.not_bmp;
inline constexpr const char* unsupported_bmp = sjis_texts.unsupported_bmp;
inline constexpr const char* compressed_bmp = sjis_texts.compressed_bmp;
inline constexpr const char* pixel_data_short = sjis_texts.pixel_data_short;
inline constexpr const char* too_few_usable = sjis_texts.too_few_usable;
inline constexpr const char* slot_beyond_size = sjis_texts.slot_beyond_size;
inline constexpr const char* internal_error = sjis_texts.internal_error;
inline constexpr const char* head_output_info = sjis_texts.head_output_info;
inline constexpr const char* head_system_palette = sjis_texts.head_system_palette;
inline constexpr const char* head_optimised_palette = sjis_texts.head_optimised_palette;
inline constexpr const char* head_census = sjis_texts.head_census;
inline constexpr const char* head_sort = sjis_texts.head_sort;
inline constexpr const char* head_specified = sjis_texts.head_specified;
inline constexpr const char* head_frequent_1 = sjis_texts.head_frequent_1;
inline constexpr const char* head_frequent_2 = sjis_texts.head_frequent_2;
inline constexpr const char* head_frequent_centroids = sjis_texts.head_frequent_centroids;
inline constexpr const char* head_dispersed_centroids = sjis_texts.head_dispersed_centroids;
inline constexpr const char* head_dispersed = sjis_texts.head_dispersed;
inline constexpr const char* head_conversion = sjis_texts.head_conversion;
inline constexpr const char* usage_text = sjis_texts.usage_text;
inline constexpr const char* width_line = number_lines::width_line;
inline constexpr const char* height_line = number_lines::height_line;
inline constexpr const char* bit_type_line = number_lines::bit_type_line;
inline constexpr const char* pal_size_line = number_lines::pal_size_line;
inline constexpr const char* entry_line = number_lines::entry_line;
inline constexpr const char* frequent_1_line = number_lines::frequent_1_line;
inline constexpr const char* frequent_2_line = number_lines::frequent_2_line;
inline constexpr const char* dispersed_line = number_lines::dispersed_line;
inline constexpr const char* malloc_name = number_lines::malloc_name;
} // namespace msg

} // namespace vexa
