#!/usr/bin/env bash
# Runs the ./corvane wrapper given as $1 in a throwaway checkout whose
# "program" is a tiny C file built with CMake and Ninja, and checks what a
# user sees: nothing added to either stream when the binary is current (also
# after a CMake input was touched but not changed), one line on standard
# error for a real rebuild, the build log and status 1 for a failed one, the
# program's own status passed through, calls through a symbolic link, and
# calls started together: on a checkout never built and after a change, every
# call runs the program, and the setup, the configure and the build happen
# once, said by the one call that does them.
set -euo pipefail
wrapper="$(readlink -f -- "$1")"
tmp="$(mktemp -d)"
trap 'rm -rf -- "$tmp"' EXIT
repo="$tmp/repo"
build="$repo/build/release"
failures=0

mkdir -p "$repo/scripts" "$repo/build/deps/tree-sitter-0.0.0/vendor/tree-sitter/lib/src" \
  "$repo/build/deps/tree-sitter-typescript-0.0.0/tsx/src"
cp -- "$wrapper" "$repo/corvane"
# The fetched parser sources the wrapper looks for; with them and a
# configured build present, setup must not run.
touch "$repo/build/deps/tree-sitter-0.0.0/vendor/tree-sitter/lib/src/lib.c" \
  "$repo/build/deps/tree-sitter-typescript-0.0.0/tsx/src/parser.c"
printf '#!/bin/sh\necho "setup ran" >&2\nexit 9\n' >"$repo/scripts/setup"
chmod +x "$repo/scripts/setup"
# A file outside the checkout that configuring reads, as the CA bundle is.
echo one >"$tmp/outside.txt"
cat >"$repo/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(fake C)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS $tmp/outside.txt)
add_executable(corvane main.c)
EOF
write_main() {
  cat >"$repo/main.c" <<EOF
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "exit") == 0) return atoi(argv[2]);
  printf("$1 %s\\n", argc > 1 ? argv[1] : "-");
  return 0;
}
EOF
}
write_main v1
cmake -S "$repo" -B "$build" -G Ninja >/dev/null
ninja -C "$build" corvane >/dev/null

# check NAME EXPECTED_STATUS EXPECTED_STDOUT EXPECTED_STDERR_PATTERN -- COMMAND...
# An empty pattern means standard error must be empty.
check() {
  local name="$1" status="$2" out="$3" err="$4"
  shift 5
  local got=0
  "$@" >"$tmp/out" 2>"$tmp/err" || got=$?
  if [ "$got" != "$status" ] || [ "$(cat "$tmp/out")" != "$out" ]; then
    echo "FAIL $name: status $got (want $status), stdout '$(cat "$tmp/out")' (want '$out')"
    failures=$((failures + 1))
  elif [ -z "$err" ] && [ -s "$tmp/err" ]; then
    echo "FAIL $name: standard error should be empty, holds: $(cat "$tmp/err")"
    failures=$((failures + 1))
  elif [ -n "$err" ] && ! grep -Eq -- "$err" "$tmp/err"; then
    echo "FAIL $name: standard error does not match '$err': $(cat "$tmp/err")"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
lines() { wc -l <"$tmp/err"; }

check "current: output only" 0 "v1 hi" "" -- "$repo/corvane" hi
check "current: status passed through" 3 "" "" -- "$repo/corvane" exit 3

sleep 0.01
touch "$repo/CMakeLists.txt" "$tmp/outside.txt"
check "touched CMake inputs: nothing said" 0 "v1 hi" "" -- "$repo/corvane" hi
check "touched CMake inputs: still nothing the next time" 0 "v1 hi" "" -- "$repo/corvane" hi

write_main v2
check "changed source: rebuilt" 0 "v2 hi" "^corvane: rebuilding .*/build/release/corvane$" -- "$repo/corvane" hi
[ "$(lines)" = 1 ] || { echo "FAIL changed source: $(lines) lines on standard error"; failures=$((failures + 1)); }
check "after the rebuild: nothing said" 0 "v2 hi" "" -- "$repo/corvane" hi

echo 'add_compile_definitions(UNUSED_FLAG=1)' >>"$repo/CMakeLists.txt"
check "changed build rules: rebuilt" 0 "v2 hi" "^corvane: rebuilding " -- "$repo/corvane" hi
[ "$(lines)" = 1 ] || { echo "FAIL changed build rules: $(lines) lines on standard error"; failures=$((failures + 1)); }

mkdir -p "$tmp/bin"
ln -s "$repo/corvane" "$tmp/bin/corvane"
check "through a symbolic link" 0 "v2 hi" "" -- env -C "$tmp" bin/corvane hi

echo 'this is not C' >"$repo/main.c"
check "failed build: log and status 1" 1 "" "^corvane: rebuilding " -- "$repo/corvane" hi
grep -q "main.c" "$tmp/err" || { echo "FAIL failed build: the log is not on standard error"; failures=$((failures + 1)); }

# parallel NAME COUNT VERSION PATTERN: starts COUNT calls of the wrapper at
# once; each must print "VERSION call{i}" with status 0, exactly one must say
# on standard error what matches PATTERN, and the others nothing.
parallel() {
  local name="$1" count="$2" version="$3" pattern="$4" i said=0 bad=0
  for i in $(seq 1 "$count"); do
    ("$repo/corvane" "call$i" >"$tmp/out.$i" 2>"$tmp/err.$i" && echo 0 >"$tmp/status.$i" ||
      echo $? >"$tmp/status.$i") &
  done
  wait
  for i in $(seq 1 "$count"); do
    if [ "$(cat "$tmp/status.$i")" != 0 ] || [ "$(cat "$tmp/out.$i")" != "$version call$i" ]; then
      echo "FAIL $name: call $i: status $(cat "$tmp/status.$i"), stdout '$(cat "$tmp/out.$i")'," \
        "stderr: $(head -c 300 "$tmp/err.$i")"
      bad=$((bad + 1))
    elif [ -s "$tmp/err.$i" ]; then
      if grep -Eq -- "$pattern" "$tmp/err.$i"; then said=$((said + 1)); else
        echo "FAIL $name: call $i said: $(head -c 300 "$tmp/err.$i")"
        bad=$((bad + 1))
      fi
    fi
  done
  if [ "$bad" = 0 ] && [ "$said" != 1 ]; then
    echo "FAIL $name: $said calls said they build (want 1)"
    bad=1
  fi
  if [ "$bad" = 0 ]; then echo "ok   $name"; else failures=$((failures + 1)); fi
}
# counted NAME FILE WANT: FILE holds WANT lines.
counted() {
  local got=0
  [ -f "$2" ] && got="$(wc -l <"$2")"
  if [ "$got" = "$3" ]; then echo "ok   $1"; else
    echo "FAIL $1: $got (want $3)"
    failures=$((failures + 1))
  fi
}

# A checkout never built: no build folder at all. Its setup fetches the
# parser sources slowly, so that the calls meet while it runs; setups,
# configures and builds are counted.
rm -rf -- "$repo/build"
cat >"$repo/scripts/setup" <<EOF
#!/bin/sh
echo x >>"$tmp/setups"
sleep 0.3
deps="$repo/build/deps"
mkdir -p "\$deps/tree-sitter-0.0.0/vendor/tree-sitter/lib/src" "\$deps/tree-sitter-typescript-0.0.0/tsx/src"
touch "\$deps/tree-sitter-0.0.0/vendor/tree-sitter/lib/src/lib.c" \\
  "\$deps/tree-sitter-typescript-0.0.0/tsx/src/parser.c"
EOF
cat >"$repo/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(fake C)
file(APPEND $tmp/configures "x\n")
add_executable(corvane main.c)
add_custom_command(TARGET corvane POST_BUILD COMMAND sh -c "echo x >>$tmp/builds")
EOF
write_main v3
parallel "first use: 16 calls at once" 16 v3 "^corvane: building the optimised binary"
counted "first use: setup ran once" "$tmp/setups" 1
counted "first use: configured once" "$tmp/configures" 1
counted "first use: built once" "$tmp/builds" 1

write_main v4
parallel "changed source: 16 calls at once" 16 v4 "^corvane: rebuilding .*/build/release/corvane$"
counted "changed source: built once more" "$tmp/builds" 2
counted "changed source: not configured again" "$tmp/configures" 1

if [ "$failures" != 0 ]; then
  echo "$failures failed"
  exit 1
fi
