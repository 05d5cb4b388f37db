#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The command line's shape: it includes the installed headers and its own files only, and it
# keeps no writable data but the signal handlers' (a handler can be handed nothing else).
#   check_cli.sh <source folder> <object or archive>...
set -euo pipefail
root=$1
shift
status=0

# Includes the command line has not yet shed, as FILE:HEADER. A new one fails the check, and so
# does one listed here that is gone, so that the list only shrinks.
remaining=(
    batch.hpp:api/shared_census.hpp
    command_line.hpp:types/vexa_types.hpp
    progress.hpp:types/vexa_types.hpp
)
declare -A listed=()
for entry in "${remaining[@]}"; do
    listed[$entry]=1
done
declare -A seen=()
while IFS= read -r line; do
    file=${line%%:*}
    file=${file##*/}
    included=${line#*[\"<]}
    included=${included%[\">]*}
    case $included in
    cli/* | vexa/*) continue ;;
    esac
    # Angle brackets name the system's and the standard library's headers, unless they reach
    # into the library's own folders.
    if [[ $line != *'#include "'* ]] && [ ! -e "$root/src/$included" ]; then
        continue
    fi
    if [ -n "${listed[$file:$included]:-}" ]; then
        seen[$file:$included]=1
    else
        echo "the command line reaches past the public headers: $line"
        status=1
    fi
done < <(grep -Hn '^#include ' "$root"/src/cli/* || true)
for entry in "${remaining[@]}"; do
    if [ -z "${seen[$entry]:-}" ]; then
        echo "no longer included, take it off the list: $entry"
        status=1
    fi
done

# Writable data: objects in .data, .bss and their thread-local kin (not .data.rel.ro, which is
# read-only once loaded, nor the compiler's references to its exception personality). Only the
# watches that the signal handler reads may stand there.
allowed='vexa::(anonymous namespace)::cleanup_watches'
writable=$(objdump -t "$@" |
           awk '$0 ~ /[[:space:]]O[[:space:]]+\.(data|bss|tdata|tbss)([[:space:].]|$)/ &&
                $0 !~ /\.data\.rel\.ro/ && $0 !~ /DW\.ref\./' |
           c++filt | grep -vF "$allowed" || true)
if [ -n "$writable" ]; then
    echo "writable data in the command line:"
    echo "$writable"
    status=1
fi
[ "$status" -eq 0 ] && echo "command line: includes and data as they should be"
exit "$status"
