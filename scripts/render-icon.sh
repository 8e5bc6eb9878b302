#!/usr/bin/env bash
# Renders the application icon into app/icons/: quorvane.ico (256 px as PNG,
# 128/64/48/32/16 px as 32-bit DIBs) and the hicolor PNGs. The outputs are kept
# in the repository, so a build never needs this script.
# Needs: g++, pkg-config, qt6-base-dev.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2046 # pkg-config prints several flags on purpose
g++ -std=c++20 -O1 -fPIC -Wall -Wextra "$root/scripts/render-icon.cpp" \
    $(pkg-config --cflags --libs Qt6Gui) -o "$work/render-icon"
"$work/render-icon" "$root/app/icons"
echo "render-icon: wrote $root/app/icons/quorvane.ico and hicolor PNGs"
