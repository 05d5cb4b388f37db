#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the bash completion of vexa against the option table: every option, the values each
# one accepts, and PNG and BMP files and folders for the file names.
#   vexa_completion_test.sh <completion script>
set -uo pipefail
# shellcheck source=/dev/null
source "$1"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
touch a.bmp B.BMP c.txt notes.bmp.txt p.png Q.PNG notes.png.txt g.gpl J.PAL t.act h.hex n.gplx
mkdir sub

failed=0
passed=0
# expect "<command line up to the cursor>" "<completions, sorted, blank-separated>"
expect() {
    local line=$1 wanted=$2
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    # As bash has them: the line and the cursor at its end. A fourth argument splits the last
    # word at these characters as bash's own word breaks do ("@" and ":" among them).
    COMP_LINE=$line
    COMP_POINT=${#line}
    if [ -n "${3:-}" ]; then
        local last=${COMP_WORDS[-1]}
        local head=${last%[$3]*}
        unset 'COMP_WORDS[-1]'
        COMP_WORDS+=("$head" "${last:${#head}:1}" "${last##*[$3]}")
    fi
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _vexa
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort -V | tr '\n' ' ')
    got=${got% }
    if [ "$got" == "$wanted" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: '$line' gave '$got', expected '$wanted'"
    fi
}

expect "vexa -" "-alpha -b -bit -dither -ext -f -l -nomes -o -pal -psiz -q -r -s -savepal -share -sysc -y"
expect "vexa -ext " "bmp png"
expect "vexa -dither " "fs none ordered serpentine"
expect "vexa -dither o" "ordered"
expect "vexa -d" "-dither"
expect "vexa -b" "-b -bit"
expect "vexa -n" "-nomes"
expect "vexa -bit " "1 4 8"
expect "vexa -psiz " "$(seq -s ' ' 2 64)"
expect "vexa -psiz 6" "6 60 61 62 63 64"
expect "vexa -y " "1 2 3 4 5 6 7 8"
expect "vexa -r " "1 2 3 4 5 6 7 8"
expect "vexa -b " "1 2 3 4 5 6 7 8"
expect "vexa -f " "0 1 2 3 4 5 6 7 8 9 10"
expect "vexa -s " "0 1 2 3 4 5 6 7 8 9 10"
expect "vexa -l " "$(seq -s ' ' 1 20)"
expect "vexa -pal " ""
expect "vexa " "B.BMP Q.PNG a.bmp p.png sub"
expect "vexa -nomes a" "a.bmp"
expect "vexa -nomes p" "p.png"
expect "vexa -bit 8 a.bmp " "B.BMP Q.PNG a.bmp p.png sub"
expect "vexa -sysc -" "-alpha -b -bit -dither -ext -f -l -nomes -o -pal -psiz -q -r -s -savepal -share -sysc -y"
expect "vexa -sa" "-savepal"
# Palette files after "@" in a -pal text, at its start or after a comma.
expect "vexa -pal @" "@B.BMP @J.PAL @Q.PNG @a.bmp @c.txt @g.gpl @h.hex @notes.bmp.txt @notes.png.txt @p.png @sub/ @t.act"
expect "vexa -pal @g" "@g.gpl"
expect "vexa -pal 0:x,@J" "0:x,@J.PAL"
expect "vexa -pal 0:x,F00" ""
expect "vexa -pal x@" ""
# bash itself breaks the word at "@": only the part after it is replaced.
expect "vexa -pal 0:x,@t" "t.act" "@"
expect "vexa -savepal " "J.PAL c.txt g.gpl h.hex notes.bmp.txt notes.png.txt sub t.act"
expect "vexa -savepal g" "g.gpl"

echo "completion: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
