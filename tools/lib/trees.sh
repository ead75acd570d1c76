# Sourced by tools/test and tools/fuzz: how their build trees are configured.
#
# The clang tree (build-asan/) holds both the suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer and the libFuzzer targets:
# its libraries carry the fuzzer's coverage instrumentation as well, so CI
# (tools/test --sanitize, then tools/fuzz) compiles them once, not twice.

sanitize_dir=build-asan
sanitize_opt="-O1 -gline-tables-only -DNDEBUG"
sanitize_flags=(-DCMAKE_CXX_COMPILER=clang++-14 -DGRAFFITO_SANITIZE=ON -DGRAFFITO_FUZZ=ON
                -DGRAFFITO_BENCH=OFF)

# What the sanitizers do on a finding: stop at the first, with its stack.
sanitize_environment() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
}

# configure_tree DIR OPT [CMAKE-FLAG...]: RelWithDebInfo compiled with OPT,
# warnings as errors.
configure_tree() {
  local dir=$1 opt=$2
  shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" \
    -DGRAFFITO_WERROR=ON "$@" >/dev/null
}
