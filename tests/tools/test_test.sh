#!/usr/bin/env bash
# tools/test in a scratch project of its own (a CMakeLists.txt of a few
# lines, tools/deps and tools/format standing in as no-ops): a tree
# configured without the tests still gets the whole suite built and run,
# a tree that builds no test at all fails, and a passing suite passes.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tools/lib"
cp "$source_dir/tools/test" "$scratch/tools/"
cp "$source_dir/tools/lib/trees.sh" "$scratch/tools/lib/"
printf '#!/bin/sh\nexit 0\n' >"$scratch/tools/deps"
cp "$scratch/tools/deps" "$scratch/tools/format"
chmod +x "$scratch/tools/deps" "$scratch/tools/format"

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# A project whose one test, built only with GRAFFITO_TESTS, runs `$1`
# (true or false); "none" builds no test whatever the options say.
project() {
  local test=""
  [ "$1" = none ] || test="add_test(NAME the_suite COMMAND $1)"
  cat >"$scratch/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(scratch NONE)
option(GRAFFITO_TESTS "" ON)
enable_testing()
if(GRAFFITO_TESTS)
  $test
endif()
CMAKE
}
run_test() {
  (cd "$scratch" && GRAFFITO_JOBS=2 tools/test) >"$scratch/out" 2>&1
}

# The install's configure into the same build/: the failing test must
# still be built and run.
project false
cmake -S "$scratch" -B "$scratch/build" -DGRAFFITO_TESTS=OFF >/dev/null
if run_test; then
  fail "tools/test passed a tree configured with GRAFFITO_TESTS=OFF whose suite fails"
elif ! grep -q the_suite "$scratch/out"; then
  fail "tools/test failed without running the suite: $(tail -5 "$scratch/out")"
fi

# No test built at all (GoogleTest missing, say) is no pass.
project none
run_test && fail "tools/test passed a tree that built no test"

# A passing suite passes, from the same tree.
project true
run_test || fail "tools/test failed a passing suite: $(tail -5 "$scratch/out")"

[ "$failures" -eq 0 ] || exit 1
echo "tools/test: all cases passed"
