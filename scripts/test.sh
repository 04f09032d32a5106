#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs every test: the normal build (engine, CLI,
# estimator, the GIMP 2.10 plug-ins in a real headless GIMP and under Xvfb),
# the GIMP 3 plug-ins and GEGL operation in GIMP 3 and prisel-cli against
# Debian 13's libraries (Exiv2 0.28) inside the Debian 13 root
# (scripts/gimp3-root.sh, made the first time), then the host-independent
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, on the
# host and, for prisel-cli, in the root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
# Optimised as the packages are, without debugging information (a third of
# the compile time); the sanitizer builds keep line tables for their reports.
plain=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
       "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG")
lines=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
       "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

cmake -S . -B build "${plain[@]}" -DPRISEL_REQUIRE_ALL=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The root has no GIMP 2.10 and no benchmark library; everything else is
# required.
scripts/gimp3-root.sh sh -c 'jobs=$1; shift 1
  cmake -S . -B build-gimp3/build "$1" "$2" "$3" \
    -DPRISEL_BUILD_CLI=ON -DPRISEL_BUILD_BENCH=OFF -DPRISEL_REQUIRE_ALL=ON &&
  cmake --build build-gimp3/build -j "$jobs" &&
  ctest --test-dir build-gimp3/build --output-on-failure -j "$jobs" &&
  cmake -S . -B build-gimp3/build-sanitize "$4" "$5" "$6" -DPRISEL_SANITIZE=ON \
    -DPRISEL_BUILD_GIMP=OFF -DPRISEL_BUILD_ESTIMATE=OFF -DPRISEL_BUILD_BENCH=OFF -DPRISEL_REQUIRE_ALL=ON &&
  cmake --build build-gimp3/build-sanitize -j "$jobs" --target cli_unit_tests cli_file_tests &&
  ctest --test-dir build-gimp3/build-sanitize/tests/cli --output-on-failure -j "$jobs"' \
  sh "$jobs" "${plain[@]}" "${lines[@]}"

cmake -S . -B build-sanitize "${lines[@]}" -DPRISEL_SANITIZE=ON -DPRISEL_BUILD_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize -L unit --output-on-failure -j "$jobs"
