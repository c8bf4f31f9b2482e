#!/usr/bin/env bash
# Fails, naming each file, when a C++ source of the project (library, tests,
# examples, benchmarks, tools) does not compile on its own, as the README's
# build by hand compiles it: every file a translation unit of its own, with
# the flags and precompiled headers of that build. The test command's unity
# batches compile several files as one, where a file that misses an include
# can borrow it from a file before it in the batch; here it cannot.
#
# Only the front end runs (-fsyntax-only), which is where a missing
# declaration is found. The compiler is clang when it is installed (its
# front end takes about two thirds of gcc's time; both read the same
# standard library headers, so a file that includes what it uses passes
# with both), else the default compiler; CXX chooses another.
#
# Usage: bash tools/check_standalone.sh [build directory, default
# build-standalone]
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build-standalone}
jobs=$(nproc 2>/dev/null || echo 2)
compiler=()
if [ -n "${CXX:-}" ]; then
  compiler=(-DCMAKE_CXX_COMPILER="$CXX")
elif command -v clang++ >/dev/null && command -v clang >/dev/null; then
  compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi

# The build by hand: no unity batches, every target, default options.
cmake -S . -B "$dir" -G Ninja "${compiler[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_UNITY_BUILD=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DQUELT_BUILD_TESTS=ON \
  -DQUELT_BUILD_BENCHMARKS=ON -DQUELT_BUILD_EXAMPLES=ON -DQUELT_BUILD_SLOW_TESTS=ON \
  -DQUELT_SANITIZE=OFF -DQUELT_TSAN=OFF >/dev/null
# The test programs' sources are compiled with their precompiled headers, as
# in that build: those are built first.
mapfile -t headers < <(ninja -C "$dir" -t targets all | grep -o '^[^:]*cmake_pch\.hxx\.[gp]ch' || true)
if [ ${#headers[@]} -gt 0 ]; then
  ninja -C "$dir" -j "$jobs" "${headers[@]}" >/dev/null
fi
cmake -DCOMMANDS="$dir/compile_commands.json" -DSOURCE_DIR="$PWD" \
  -DOUTPUT="$dir/standalone.ninja" -P tools/StandaloneCompileRules.cmake >/dev/null

log="$dir/standalone.log"
if ! ninja -C "$dir" -f standalone.ninja -k 0 -j "$jobs" >"$log" 2>&1; then
  # Each failure's diagnostics (the first 25 lines), without ninja's progress
  # lines and the echoed command; the whole log stays in $log.
  awk '/^FAILED: /  { sub(/^FAILED: standalone\//, "== "); print; getline; shown = 0; next }
       /^\[[0-9]+\/[0-9]+\] / || /^ninja: / { next }
       shown++ < 25' "$log" >&2
  echo "These sources do not compile on their own (include what each file uses; full log: $log):" >&2
  sed -n 's|^FAILED: standalone/|  |p' "$log" | sed 's/\$\(.\)/\1/g; s/ *$//' >&2
  exit 1
fi
