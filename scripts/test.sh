#!/usr/bin/env bash
# Builds Quorvane and runs every test. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
cmake --preset debug
cmake --build --preset debug
ctest --preset debug "$@"
