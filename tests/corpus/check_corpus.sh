#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a vexa binary over every BMP file of a folder, once with -nomes and once with the
# messages on, and fails when any run
#   - exits with a status other than 0 or 1 (a crash, an abort, a signal),
#   - takes longer than 60 seconds,
#   - prints a sanitizer report (AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer),
#   - exits 1 without a message on standard error, or after creating the output file,
#   - exits 0 without an output that ImageMagick (/usr/bin/convert) reads in full at the
#     input's width and height.
#
# usage: check_corpus.sh <vexa binary> <folder of .bmp files> [option ...]
# The options, if any, are given to every run (for instance -bit 8 or -sysc).
set -u

if [ $# -lt 2 ]; then
    echo "usage: $0 <vexa binary> <folder> [option ...]" >&2
    exit 2
fi
vexa=$1
folder=$2
shift 2
reader=/usr/bin/convert
limit=60

if [ ! -x "$vexa" ]; then
    echo "$0: $vexa: not an executable" >&2
    exit 2
fi
if [ ! -x "$reader" ]; then
    echo "$0: $reader (ImageMagick) is needed to read the outputs" >&2
    exit 2
fi
shopt -s nullglob
files=("$folder"/*.bmp)
if [ ${#files[@]} -eq 0 ]; then
    echo "$0: no .bmp files in $folder" >&2
    exit 2
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A sanitizer report must not pass as the tool's own status 1.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=86:detect_leaks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}exitcode=86:print_stacktrace=1"

# Width and height (rows, without the sign) of a BMP header, as "W H": two 16-bit fields after
# the 12-byte OS/2 header, two 32-bit ones after the others.
header_size() {
    if [ "$(od -An -t u4 -j 14 -N 4 "$1" | tr -d ' ')" = 12 ]; then
        od -An -t u2 -j 18 -N 4 "$1" | awk '{ print $1, $2 }'
    else
        od -An -t d4 -j 18 -N 8 "$1" | awk '{ h = $2 < 0 ? -$2 : $2; print $1, h }'
    fi
}

failures=0
runs=0
fail() {
    echo "FAIL $1: $2" >&2
    failures=$((failures + 1))
}

for file in "${files[@]}"; do
    name=$(basename "$file")
    for mode in quiet loud; do
        out="$scratch/out.bmp"
        rm -f "$out"
        flags=("$@")
        if [ "$mode" = quiet ]; then
            flags+=(-nomes)
        fi
        runs=$((runs + 1))
        timeout -k 5 "$limit" "$vexa" "${flags[@]}" "$file" "$out" \
            >"$scratch/stdout" 2>"$scratch/stderr"
        status=$?
        label="$name ($mode)"
        if grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: [A-Za-z]+Sanitizer' \
            "$scratch/stderr" "$scratch/stdout"; then
            fail "$label" "sanitizer report"
            sed 's/^/    /' "$scratch/stderr" | head -20 >&2
            continue
        fi
        case $status in
        0)
            if [ ! -s "$out" ]; then
                fail "$label" "status 0 without an output file"
                continue
            fi
            if ! got=$("$reader" "bmp:$out" -format '%w %h' info: 2>"$scratch/reader"); then
                fail "$label" "status 0 but $reader cannot read the output: $(head -c 300 "$scratch/reader")"
                continue
            fi
            want=$(header_size "$file")
            if [ "$got" != "$want" ]; then
                fail "$label" "output is $got, the input $want"
            fi
            ;;
        1)
            if [ ! -s "$scratch/stderr" ]; then
                fail "$label" "status 1 without a message"
            elif [ -e "$out" ]; then
                fail "$label" "status 1 after creating the output"
            fi
            ;;
        124 | 137)
            fail "$label" "no result within $limit s"
            ;;
        *)
            fail "$label" "status $status"
            sed 's/^/    /' "$scratch/stderr" | head -20 >&2
            ;;
        esac
    done
done

echo "$runs runs on ${#files[@]} files of $folder: $failures failed"
[ "$failures" -eq 0 ]
