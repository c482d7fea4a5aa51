#!/bin/sh
# The entry on its own: kelmo-dravik loads no GTK or WebKitGTK library of
# its own, and a window module that is missing is a fatal stop that names
# the module. Usage: entry_check.sh KELMO_DRAVIK
set -eu
shell=$1
status=0
if ldd "$shell" | grep -E 'libgtk|libgdk|libwebkit|libjavascriptcore|libsoup'; then
  echo "FAIL: kelmo-dravik links a window library"
  status=1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$shell" "$dir/kelmo-dravik"
code=0
KELMO_SHARED_SIGNIN=0 ASAN_OPTIONS=detect_leaks=0 "$dir/kelmo-dravik" 2>"$dir/err" >/dev/null || code=$?
if [ "$code" -ne 134 ]; then
  echo "FAIL: a missing window module ended with status $code, not by abort"
  status=1
fi
if ! grep -q "^kelmo-dravik: cannot load the window module .*kelmo-dravik-window.so: " "$dir/err"; then
  echo "FAIL: no clear message for the missing module:"
  cat "$dir/err"
  status=1
fi
exit $status
