#!/usr/bin/env bash
# Installs what is missing, builds, and then either runs the first example
# program, examples/01_arithmetic.cpp ("example"), or the tests ("test"):
# a check that every source compiles on its own, every test in a normal and
# an AddressSanitizer+UndefinedBehaviorSanitizer build, and the thread tests
# in a ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-example}
jobs=$(nproc 2>/dev/null || echo 2)

packages=(build-essential cmake ninja-build pkg-config libcereal-dev nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev librust-blake3-dev clang-format)
# The tests also build with clang (the sanitizer builds), so that both
# compilers check the code on every run.
[ "$mode" = test ] && packages+=(clang libclang-rt-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

configure_and_build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Prints the seconds a stage took, so that a slow run shows where its time went.
stage() { # name, command...
  local name=$1 start=$SECONDS; shift
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}

case "$mode" in
  example)
    configure_and_build build -DCMAKE_BUILD_TYPE=Release -DQUELT_BUILD_TESTS=OFF -DQUELT_BUILD_BENCHMARKS=OFF
    ./build/examples/quelt_example_01_arithmetic
    ;;
  test)
    # Every build of the test command is a unity build: batches of 8 sources
    # compiled as one file, which parses the shared headers once per batch
    # and takes well under half the compile time (the vector kernel sources
    # stay out of the batches; see CMakeLists.txt).
    unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8)
    stage "format and layer checks" bash -c 'bash tools/check_format.sh && bash tools/check_layers.sh'
    # Every source compiled on its own, as the build by hand compiles it
    # (front end only, clang): the unity builds below would let a file
    # borrow an include from a neighbour in its batch.
    stage "every source compiles alone" bash tools/check_standalone.sh build-standalone
    # gcc, Release: the library, every test program (the slow tests only
    # compile here: run them with ctest -L slow) and the examples. The
    # benchmarks are not part of the test command.
    # In the test runs each GoogleTest suite is one CTest test (see
    # tests/CMakeLists.txt); ctest -R <suite> runs one.
    stage "release build (gcc)" configure_and_build build -DCMAKE_BUILD_TYPE=Release -DQUELT_WERROR=ON \
      -DQUELT_BUILD_BENCHMARKS=OFF -DQUELT_TEST_PER_SUITE=ON "${unity[@]}"
    stage "release tests" bash -c "cd build && ctest --output-on-failure -j $jobs -LE slow"
    # The suite above takes the fastest path of the processor (IFMA where it
    # has it); run it once more on the AVX-512 kernels without IFMA.
    if grep -qw avx512ifma /proc/cpuinfo 2>/dev/null; then
      stage "release tests on AVX-512" bash -c \
        "cd build && QUELT_TEST_SIMD=avx512 ctest --output-on-failure -j $jobs -LE 'slow|install'"
    fi
    # clang: AddressSanitizer+UndefinedBehaviorSanitizer over every test that
    # the test command runs.
    stage "sanitizer build (clang)" configure_and_build build-sanitize \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" -DQUELT_WERROR=ON \
      -DQUELT_SANITIZE=ON -DQUELT_BUILD_BENCHMARKS=OFF -DQUELT_BUILD_EXAMPLES=OFF \
      -DQUELT_BUILD_SLOW_TESTS=OFF -DQUELT_TEST_PER_SUITE=ON "${unity[@]}"
    stage "sanitizer tests" bash -c "cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 \
      UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $jobs -LE slow"
    # ThreadSanitizer (clang): only the library and the tests labelled
    # `threads` (files named *ThreadsTest.cpp: every test that shares objects
    # across threads) are built and run here, at -O1 without debug
    # information (its reports then name functions, not lines).
    stage "thread sanitizer build (clang)" configure_and_build build-tsan \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g0" -DQUELT_WERROR=ON \
      -DQUELT_TSAN=ON -DQUELT_BUILD_BENCHMARKS=OFF -DQUELT_BUILD_EXAMPLES=OFF "${unity[@]}"
    # Address-space randomisation is turned off for this run: with high mmap
    # entropy some kernels place mappings where ThreadSanitizer cannot work.
    norandom=""
    setarch "$(uname -m)" -R true 2>/dev/null && norandom="setarch $(uname -m) -R"
    stage "thread sanitizer tests" bash -c "cd build-tsan && TSAN_OPTIONS=halt_on_error=1 \
      $norandom ctest --output-on-failure -j $jobs -L threads"
    ;;
  *)
    echo "usage: $0 [example|test]" >&2
    exit 2
    ;;
esac
