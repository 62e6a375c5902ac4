#!/usr/bin/env bash
# The page test's JavaScript: three.js r128 (answers the page's CDN request) and a browser driver
# without a browser of its own (Debian's chromium is used). Installed once into <folder>/node_modules.
set -euo pipefail
dest="${1:?usage: install.sh <folder>}"
if [ -f "$dest/node_modules/three/build/three.min.js" ] && [ -d "$dest/node_modules/playwright-core" ]; then
  exit 0
fi
if ! command -v npm > /dev/null; then
  echo "npm is missing: the page test will be skipped" >&2
  exit 0
fi
mkdir -p "$dest"
npm install --prefix "$dest" --no-audit --no-fund --no-save three@0.128.0 playwright-core@1 > "$dest/npm.log" 2>&1 \
  || { echo "npm install failed (see $dest/npm.log): the page test will be skipped" >&2; exit 0; }
