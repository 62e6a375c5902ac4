#!/usr/bin/env bash
# Installs, once, every Debian package that building and testing need; with --bench also what
# the benchmarks' references need, with --browser what the page test needs. Safe to run again: packages already present are skipped,
# and the package lists are refreshed only when something has to be installed.
set -euo pipefail

# Eigen serves only the oracle tests; without it the build leaves them out and says so.
packages=(
  g++ cmake ninja-build make pkg-config
  libgtest-dev libgmock-dev googletest
  libtbb-dev libeigen3-dev libfmt-dev
  python3 python3-dev python3-pytest python3-numpy python3-sklearn
)
# Without an optimised BLAS, NumPy and scikit-learn fall back to the reference one and every
# comparison flatters us by an order of magnitude.
# The store's search is measured beside an exact flat inner-product index as well.
bench_packages=(
  libopenblas0-pthread python3-faiss
)
# The page test drives a real browser; npm brings three.js and the driver (tests/browser/install.sh).
# Node.js and npm count as present when their commands are: a Node.js from elsewhere carries its own
# npm and conflicts with Debian's.
browser_packages=(chromium)
command -v node > /dev/null || browser_packages+=(nodejs)
command -v npm > /dev/null || browser_packages+=(npm)
case "${1:-}" in
  --bench) packages+=("${bench_packages[@]}") ;;
  --browser) packages+=("${browser_packages[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
