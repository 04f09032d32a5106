#!/usr/bin/env bash
# Builds everything and runs every test: the normal build (engine, CLI,
# estimator, the plug-ins in a real headless GIMP and under Xvfb), then the
# host-independent tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRISEL_SANITIZE=ON \
  -DPRISEL_BUILD_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize -L unit --output-on-failure -j "$jobs"
