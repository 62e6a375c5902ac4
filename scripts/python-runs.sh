#!/usr/bin/env bash
# Runs the demo or the Python tests against the extension built in BUILD, for the interpreters that
# the configure step found (BUILD/pythons.txt, written by `make configure`).
#   python-runs.sh demo BUILD [demo arguments]   the demo, under the first interpreter (3.13 when there is one)
#   python-runs.sh test BUILD [pytest arguments] pytest, under every interpreter, saying which ran
set -euo pipefail
what=$1 build=$2
shift 2
read -r -a pythons < "$build/pythons.txt"
if [ ${#pythons[@]} -eq 0 ]; then
  echo "no Python with development headers found (scripts/install-deps.sh installs Debian's)" >&2
  exit 1
fi

version() { "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])'; }
tag() { "$1" -c 'import sys; print("cp%d%d" % sys.version_info[:2])'; }

# The interpreter's own pytest when it has one; otherwise Debian's, from its dist-packages (there
# NumPy, built for Debian's Python only, does not import, and the NumPy tests say they are skipped).
path_for() {
  local path="$build/python/$(tag "$1")"
  "$1" -c 'import pytest' 2> /dev/null || path+=":/usr/lib/python3/dist-packages"
  echo "$path"
}

case "$what" in
  demo)
    py=${pythons[0]}
    [ "$(version "$py")" = 3.13 ] || echo "Python 3.13 not found: the demo runs under Python $(version "$py")"
    echo "demo under Python $(version "$py") ($py)"
    PYTHONPATH="$build/python/$(tag "$py")" "$py" examples/demo.py "$@"
    ;;
  test)
    ran=()
    for py in "${pythons[@]}"; do
      echo "pytest under Python $(version "$py") ($py)"
      PYTHONPATH=$(path_for "$py") "$py" -m pytest "$@"
      ran+=("$(version "$py")")
    done
    echo "pytest ran under Python ${ran[*]}"
    [[ " ${ran[*]} " == *" 3.13 "* ]] || echo "Python 3.13 not found: only Python ${ran[*]} was tested"
    ;;
  *)
    echo "usage: $0 demo|test BUILD [arguments]" >&2
    exit 2
    ;;
esac
