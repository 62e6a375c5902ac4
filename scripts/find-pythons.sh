#!/usr/bin/env bash
# Prints, blank-separated, the interpreters to build and test for: Python 3.13 first when this
# machine has one (python3.13 on PATH, else a pyenv 3.13), then Debian's python3. Each appears once,
# named by its real executable (a pyenv shim may exist without a working 3.13 behind it), and only
# when it has the headers an extension needs.
set -u

pyenv_root=${PYENV_ROOT:-$HOME/.pyenv}
command -v pyenv > /dev/null && pyenv_root=$(pyenv root)

# The executable behind a command, when it runs and has Python.h; nothing otherwise.
usable() {
  "$1" -c 'import os, sys, sysconfig
if os.path.isfile(os.path.join(sysconfig.get_paths()["include"], "Python.h")):
    print(sys.executable)' 2> /dev/null
}

found=()
for py in "$(command -v python3.13)" "$pyenv_root"/versions/3.13*/bin/python3; do
  [ -n "$py" ] && [ -x "$py" ] || continue
  exe=$(usable "$py") && [ -n "$exe" ] && found+=("$exe") && break
done
exe=$(usable /usr/bin/python3) && [ -n "$exe" ] && [[ " ${found[*]-} " != *" $exe "* ]] && found+=("$exe")
echo "${found[*]-}"
