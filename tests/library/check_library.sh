#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library's shape: its folders include only the layers below them (the command line from
# none), and its static library holds no writable data of its own.
#   check_library.sh <source folder> <libvexa.a>
set -euo pipefail
src=$1/src
library=$2
status=0

# What each folder may include besides itself; the library's shared values (types) are for all.
declare -A allowed=(
    [types]=""
    [platform]="types"
    [model]="types platform"
    [palette]="types platform model"
    [reduce]="types platform model palette"
    [bmp]="types platform model"
    [png]="types platform"
    [api]="types platform model palette reduce bmp"
)
for folder in "${!allowed[@]}"; do
    while IFS= read -r line; do
        included=${line#*\"}
        layer=${included%%/*}
        if [ "$layer" != "$folder" ] && [[ " ${allowed[$folder]} " != *" $layer "* ]]; then
            echo "layering: $line"
            status=1
        fi
    done < <(grep -Hn '^#include "' "$src/$folder"/* || true)
done

# Writable sections: .data and .bss (not .data.rel.ro, which is read-only once loaded).
writable=$(objdump -t "$library" | awk '$0 ~ /[[:space:]]\.(data|bss|tdata|tbss)([[:space:].]|$)/ && $0 !~ /\.data\.rel\.ro/' |
           c++filt | grep 'vexa::' || true)
if [ -n "$writable" ]; then
    echo "writable data in the library:"
    echo "$writable"
    status=1
fi
[ "$status" -eq 0 ] && echo "library: layers and data as they should be"
exit "$status"
