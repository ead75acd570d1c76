#!/usr/bin/env bash
# tools/deps against a dpkg database of its own (DPKG_ADMINDIR) and an
# apt-get that only records what it was asked for: which packages count as
# missing, and that --door asks for the door's packages alone.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/dpkg"
cat >"$scratch/bin/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >>"$APT_LOG"
FAKE
printf '#!/bin/sh\nexec "$@"\n' >"$scratch/bin/sudo"
chmod +x "$scratch/bin/apt-get" "$scratch/bin/sudo"
export APT_LOG=$scratch/apt.log DPKG_ADMINDIR=$scratch/dpkg PATH=$scratch/bin:$PATH

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# Runs tools/deps with the given arguments; prints the packages it had
# apt-get install, one a line, nothing when apt-get was not run.
installs() {
  rm -f "$APT_LOG"
  "$source_dir/tools/deps" "$@" 2>/dev/null
  [ -f "$APT_LOG" ] || return 0
  sed -n 's/^install -y -q --no-install-recommends //p' "$APT_LOG" | tr ' ' '\n'
}
# A status database in which every package named has the given status.
database() {
  local status=$1
  shift
  : >"$DPKG_ADMINDIR/status"
  local p
  for p in "$@"; do
    printf 'Package: %s\nStatus: %s\nVersion: 1\nArchitecture: all\nMaintainer: x\nDescription: x\n\n' \
      "$p" "$status" >>"$DPKG_ADMINDIR/status"
  done
}

# Nothing installed: everything is asked for, the real programs the tests
# use included.
database "install ok installed"
mapfile -t all < <(installs)
for p in g++ libtelnet-dev libgtest-dev crashmail binkd socat chromium lintian; do
  printf '%s\n' "${all[@]}" | grep -qx -- "$p" || fail "an empty system does not get $p"
done

# Only the door's packages for --door: no test tool among them.
mapfile -t door < <(installs --door)
for p in g++ cmake libncurses-dev libtelnet-dev libinih-dev; do
  printf '%s\n' "${door[@]}" | grep -qx -- "$p" || fail "--door does not install $p"
done
for p in chromium clang-14 crashmail binkd lintian libgtest-dev socat; do
  printf '%s\n' "${door[@]}" | grep -qx -- "$p" && fail "--door installs $p, which the door does not need"
done

# The README's install from source names every package the door needs.
readme=$(grep -m1 'sudo apt-get install g++' "$source_dir/README.md")
for p in "${door[@]}"; do
  grep -qw -- "$p" <<<"$readme" || fail "the README's apt-get install line lacks $p"
done

# Installed is installed, whatever is wanted of the package next; only a
# package that is not installed (removed with its settings kept, never
# unpacked, half-configured) brings apt back.
for status in "install ok installed" "hold ok installed" "deinstall ok installed"; do
  database "$status" "${all[@]}"
  [ -z "$(installs)" ] || fail "apt-get was run with every package '$status'"
done
for status in "deinstall ok config-files" "install ok half-configured" "install ok not-installed"; do
  database "install ok installed" "${all[@]:1}"
  printf 'Package: %s\nStatus: %s\nVersion: 1\nArchitecture: all\n\n' "${all[0]}" "$status" \
    >>"$DPKG_ADMINDIR/status"
  got=$(installs | tr '\n' ' ')
  [ "$got" = "${all[0]} " ] || fail "with ${all[0]} '$status' apt-get installed '$got'"
done

[ "$failures" -eq 0 ] || exit 1
echo "tools/deps: all cases passed"
