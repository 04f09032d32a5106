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

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRISEL_REQUIRE_ALL=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The root has no GIMP 2.10 and no benchmark library; everything else is
# required.
scripts/gimp3-root.sh sh -c 'cmake -S . -B build-gimp3/build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPRISEL_BUILD_CLI=ON -DPRISEL_BUILD_BENCH=OFF -DPRISEL_REQUIRE_ALL=ON &&
  cmake --build build-gimp3/build -j "$1" &&
  ctest --test-dir build-gimp3/build --output-on-failure -j "$1" &&
  cmake -S . -B build-gimp3/build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRISEL_SANITIZE=ON \
    -DPRISEL_BUILD_GIMP=OFF -DPRISEL_BUILD_ESTIMATE=OFF -DPRISEL_BUILD_BENCH=OFF -DPRISEL_REQUIRE_ALL=ON &&
  cmake --build build-gimp3/build-sanitize -j "$1" --target cli_unit_tests cli_file_tests &&
  ctest --test-dir build-gimp3/build-sanitize/tests/cli --output-on-failure -j "$1"' sh "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRISEL_SANITIZE=ON \
  -DPRISEL_BUILD_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize -L unit --output-on-failure -j "$jobs"
