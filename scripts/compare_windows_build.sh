#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the Linux build and the Windows build (under wine) on the same end-to-end cases and
# checks that they agree: the same exit status, the same output file byte for byte (or none on
# both sides), the same standard error, and the same standard output, except that the Windows
# console text ends its lines with CR LF.
#
#   scripts/compare_windows_build.sh [LINUX_VEXA [WINDOWS_VEXA_EXE]]
#
# Defaults: build/release/vexa and build/mingw/vexa.exe. The input pictures are made by the
# Linux build: the sample picture at two sizes, and from it pictures of 1, 4 and 8 bits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(realpath "${1:-$root/build/release/vexa}")
windows=$(realpath "${2:-$root/build/mingw/vexa.exe}")
make_sample=$(dirname "$linux")/vexa_make_sample
wine_run=$root/cmake/run-under-wine

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
inputs=$work/inputs
mkdir -p "$inputs"

# The pictures.
"$make_sample" "$inputs/s24.bmp"
"$make_sample" "$inputs/odd24.bmp" 37 23
"$linux" -nomes -bit 1 "$inputs/s24.bmp" "$inputs/s1.bmp"
"$linux" -nomes "$inputs/s24.bmp" "$inputs/s4.bmp"
"$linux" -nomes -psiz 5 "$inputs/odd24.bmp" "$inputs/odd4.bmp"
"$linux" -nomes -bit 8 "$inputs/s24.bmp" "$inputs/s8.bmp"
"$linux" -nomes -psiz 40 "$inputs/odd24.bmp" "$inputs/odd8.bmp"
# Files that are no pictures, or not whole ones.
printf 'not a picture\n' >"$inputs/text.bmp"
: >"$inputs/empty.bmp"
head -c 3000 "$inputs/s24.bmp" >"$inputs/cut.bmp"

# One case a line: the arguments, split at blanks (no case needs a blank inside a name).
cases=()
for options in "" "-psiz 2" "-psiz 3" "-psiz 64" "-bit 1" "-bit 8" "-psiz 2 -bit 8" \
    "-psiz 40 -bit 1" "-sysc" "-sysc -psiz 64 -bit 8" "-nomes" "-y 1 -r 8 -b 2" "-y 8 -r 1 -b 8" \
    "-f 0" "-f 10" "-l 1" "-l 20" "-f 3 -l 7" "-s 0" "-s 10" "-s 4 -psiz 8" \
    "-pal 0:000000,1:FFFFFF" "-pal FF0000,00FF00,0:0000FF" "-psiz 8 -pal x,2:F00" \
    "-psiz 32 -pal 123,x,xxx,31:fff" "-sysc -pal x,3:x" "-psiz 3 -pal x"; do
    cases+=("$options s24.bmp out.bmp")
done
for input in odd24 s1 s4 s8 odd4 odd8; do
    for options in "" "-psiz 2" "-psiz 64" "-sysc" "-psiz 7 -s 0 -pal 4:808080"; do
        cases+=("$options $input.bmp out.bmp")
    done
done
cases+=(
    ""                              # no arguments: the usage text
    "s24.bmp"                       # one name only
    "s24.bmp out.bmp third.bmp"     # a third name
    "-bit 2 s24.bmp out.bmp"        # a value out of range
    "-BIT 8 s24.bmp out.bmp"        # an unknown keyword
    "-pal #FF0000 s24.bmp out.bmp"  # a bad -pal text
    "-psiz 2 -pal x s24.bmp out.bmp" # fewer than two usable entries
    "-psiz 4 -pal 9:F00 s24.bmp out.bmp" # a pinned slot beyond the palette
    "s24.bmp S24.BMP"               # one file through two names
    "s24.bmp ./sub/../s24.bmp"      # the same with dot segments
    "missing.bmp out.bmp"           # no such input
    "text.bmp out.bmp"              # not a BMP file
    "empty.bmp out.bmp"             # an empty file
    "cut.bmp out.bmp"               # pixel data cut short
)

# Runs one side in a fresh folder holding the inputs; leaves status, out, err, file there.
run_side() {
    local folder=$1
    shift
    rm -rf "$folder"
    mkdir -p "$folder/sub"
    cp "$inputs"/*.bmp "$folder/"
    local status=0
    (cd "$folder" && "$@" >stdout 2>stderr) || status=$?
    echo "$status" >"$folder/status"
}

# What differs between the two sides' last runs, in problems.
compare_sides() {
    problems=()
    cmp -s "$work/linux/status" "$work/windows/status" ||
        problems+=("status $(cat "$work/linux/status") / $(cat "$work/windows/status")")
    if [ -e "$work/linux/out.bmp" ] || [ -e "$work/windows/out.bmp" ]; then
        cmp -s "$work/linux/out.bmp" "$work/windows/out.bmp" || problems+=("output file")
    fi
    perl -pe 's/\n/\r\n/' "$work/linux/stdout" | cmp -s - "$work/windows/stdout" || problems+=("stdout")
    perl -pe 's/\n/\r\n/' "$work/linux/stderr" | cmp -s - "$work/windows/stderr" || problems+=("stderr")
}

passed=0
failed=0
for line in "${cases[@]}"; do
    read -r -a args <<<"$line"
    run_side "$work/linux" "$linux" "${args[@]}"
    run_side "$work/windows" "$wine_run" "$windows" "${args[@]}"
    compare_sides
    # Wine now and then loses its server while a program starts or ends ("wine client error"),
    # as the mingw tests meet it too: the Windows side runs once more, and a real difference
    # shows twice.
    if [ ${#problems[@]} -ne 0 ]; then
        echo "once more: vexa $line: ${problems[*]}; the Windows side said:"
        head -c 300 "$work/windows/stderr" | tr -c '[:print:]\n' '?'
        echo
        run_side "$work/windows" "$wine_run" "$windows" "${args[@]}"
        compare_sides
    fi
    if [ ${#problems[@]} -eq 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "DIFFERENT: vexa $line: ${problems[*]}"
    fi
done
echo "identical: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
