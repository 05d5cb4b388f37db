#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/install-deps against a stand-in system: dpkg-query, apt-get, sudo and id on PATH that
# answer from a list of installed packages and log what they are asked. Nothing is installed.
#   check_install_deps.sh <install-deps>
set -euo pipefail
script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
# dpkg-query -W -f=FORMAT PACKAGE
for last; do :; done
grep -qx "$last" "$FAKE/installed" && printf 'install ok installed' && exit 0
exit 1
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$FAKE/log"
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
echo "sudo" >>"$FAKE/log"
exec "$@"
STUB
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
echo "$FAKE_UID"
STUB
chmod +x "$work/bin"/*
export FAKE="$work"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# The packages the script names: every word of its package lists.
all_packages() {
    sed -n '/^packages=(/,/)/p; /^ *packages+=(/,/)/p' "$script" | tr -d '()' |
        sed 's/packages+\?=//' | tr ' ' '\n' | grep -v '^$'
}
mapfile -t everything < <(all_packages)
[ ${#everything[@]} -ge 20 ] || fail "the package lists were not found: ${everything[*]}"
for needed in libjpeg62-turbo-dev python3-dask python3-distributed libspng-dev libgtest-dev wine lintian; do
    printf '%s\n' "${everything[@]}" | grep -qx "$needed" || fail "$needed is not in the lists"
done

run() { # uid, then the script's arguments
    : >"$work/log"
    FAKE_UID=$1 PATH="$work/bin:$PATH" "$script" "${@:2}" >"$work/out" 2>&1
}

# Everything there: nothing is asked of apt-get, whoever runs it.
printf '%s\n' "${everything[@]}" >"$work/installed"
for uid in 0 1000; do
    run "$uid" --ci || fail "all installed ($uid): status $?"
    [ ! -s "$work/log" ] || fail "all installed ($uid): $(cat "$work/log")"
done

# One missing, as root: apt-get updates and installs exactly that one, without sudo.
grep -vx netpbm "$work/installed" >"$work/rest" && mv "$work/rest" "$work/installed"
run 0 || fail "one missing: status"
expected="apt-get update -q
apt-get install -y -q --no-install-recommends netpbm"
[ "$(cat "$work/log")" = "$expected" ] || fail "one missing, root: $(cat "$work/log")"
# Not root: through sudo.
run 1000 || fail "one missing, not root: status"
expected="sudo
apt-get update -q
sudo
apt-get install -y -q --no-install-recommends netpbm"
[ "$(cat "$work/log")" = "$expected" ] || fail "one missing, not root: $(cat "$work/log")"

# The CI list only with --ci: wine missing matters to --ci alone.
printf '%s\n' "${everything[@]}" | grep -vx wine >"$work/installed"
run 0 || fail "wine missing, without --ci: status"
[ ! -s "$work/log" ] || fail "wine missing, without --ci: $(cat "$work/log")"
run 0 --ci || fail "wine missing, --ci: status"
grep -q -- "--no-install-recommends wine$" "$work/log" || fail "wine missing, --ci: $(cat "$work/log")"

# A word it does not know.
if run 0 --everything; then fail "an unknown argument was taken"; fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
