#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, checks what landed there,
# builds the C consumer against it through pkg-config and through
# find_package, and runs both and the installed tool on private store roots.
# usage: install_test.sh BUILD_DIR CONSUMER_DIR CC CMAKE [CFLAGS]
set -euo pipefail
build=$1 consumer=$2 cc=$3 cmake=$4 cflags=${5:-}

work=$(mktemp -d /tmp/aaa_install_test.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

for f in include/aaa_conf/aaa_conf.h include/aaa_conf/export.h include/aaa_conf/platform/vesk.h \
         include/aaa_conf/platform/halvo.h include/aaa_conf/platform/norb.h \
         include/aaa_conf/platform/gorr.h include/aaa_conf/platform/prev_conf.h bin/aaaconf \
         share/man/man1/aaaconf.1 share/bash-completion/completions/aaaconf \
         share/aaa_conf/aaa_conf_config.schema.json; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
lib=$(find "$prefix" -name 'libaaa_conf.so.2' | head -n1)
[ -n "$lib" ] || fail "libaaa_conf.so.2 was not installed"
libdir=$(dirname "$lib")
[ -L "$libdir/libaaa_conf.so" ] || fail "the development link libaaa_conf.so is missing"
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libaaa_conf.so.2 ] || fail "SONAME is '$soname'"
pcdir=$(dirname "$(find "$prefix" -name aaa_conf.pc | head -n1)")
[ -f "$pcdir/aaa_conf.pc" ] || fail "aaa_conf.pc was not installed"

# Through pkg-config, with the aaa_conf/ prefix and without it.
export PKG_CONFIG_PATH=$pcdir
for variant in pc:"" pc_unprefixed:-DCONSUMER_UNPREFIXED; do
  # shellcheck disable=SC2046,SC2086
  "$cc" $cflags -std=c99 -Wall -Wextra -Werror -pedantic ${variant#*:} "$consumer/consumer.c" \
    $(pkg-config --cflags --libs aaa_conf) -Wl,-rpath,"$libdir" -o "$work/consumer_${variant%%:*}"
done

# Through find_package.
"$cmake" -S "$consumer" -B "$work/consumer_build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags -Wall -Wextra -Werror" \
  -DCMAKE_EXE_LINKER_FLAGS="$cflags" >"$work/configure.log" ||
  { cat "$work/configure.log" >&2; fail "find_package consumer did not configure"; }
"$cmake" --build "$work/consumer_build" >"$work/build.log" ||
  { cat "$work/build.log" >&2; fail "find_package consumer did not build"; }

for exe in "$work/consumer_pc" "$work/consumer_pc_unprefixed" "$work/consumer_build/consumer"; do
  root=$(mktemp -d "$work/root.XXXXXX")
  out=$(VESK_ROOT=$root "$exe") || fail "$exe failed"
  [ "$out" = "consumer ok" ] || fail "$exe printed '$out'"
  # The installed tool finds the installed library and sees what was stored.
  shown=$(env -u LD_LIBRARY_PATH "$prefix/bin/aaaconf" --root "$root" get authentication login console)
  [ "$shown" = "aaa authentication login console group radius local" ] ||
    fail "installed aaaconf printed '$shown'"
  # What the installed tool exports is what the installed schema describes.
  env -u LD_LIBRARY_PATH "$prefix/bin/aaaconf" --root "$root" export >"$work/export.json" ||
    fail "installed aaaconf export failed"
  /usr/bin/python3 -c 'import json, sys, jsonschema
jsonschema.validate(json.load(open(sys.argv[2])), json.load(open(sys.argv[1])))' \
    "$prefix/share/aaa_conf/aaa_conf_config.schema.json" "$work/export.json" ||
    fail "the exported document does not validate against the installed schema"
done
# The tool's own conventions, as installed: its version, its man page, its
# completion of commands, types, flags and the services the system reads.
tool=$prefix/bin/aaaconf
version=$(env -u LD_LIBRARY_PATH "$tool" --version)
[ "$version" = "aaaconf $(sed -n 's/^Version: //p' "$pcdir/aaa_conf.pc")" ] ||
  fail "aaaconf --version printed '$version'"
if command -v man >/dev/null; then
  man -l "$prefix/share/man/man1/aaaconf.1" 2>/dev/null | grep -q "EXIT STATUS" ||
    fail "the man page does not render"
fi
completes() {  # completes EXPECTED WORD...: the last word is the one completed
  local want=$1 got
  shift
  got=$(bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _aaaconf
                 echo "${COMPREPLY[*]}"' _ "$prefix/share/bash-completion/completions/aaaconf" "$@")
  [ "$got" = "$want" ] || fail "completing '$*' gave '$got', not '$want'"
}
completes "where-used" aaaconf w
completes "accounting" aaaconf --root /tmp get ac
completes "console default" aaaconf set 1 login ""
completes "mschap" aaaconf flag set m
completes "on off" aaaconf flag set debug ""
completes "group" aaaconf set 1 login console gr
completes "" aaaconf set 1 login console group ""
root=$(mktemp -d "$work/root.XXXXXX")
status=0
env -u LD_LIBRARY_PATH "$tool" --root "$root" where-used nobody >/dev/null || status=$?
[ "$status" = 3 ] || fail "where-used of a group used nowhere exited $status, not 3"

# A program that loads the library at run time, as a plug-in host would: the
# store's thread-local state is initial-exec, which dlopen must find room for.
cat >"$work/dlopen.c" <<'EOF'
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
typedef int32_t (*used_fn)(const char *group_name, int32_t vcid);
int main(int argc, char **argv) {
  void *lib = argc > 1 ? dlopen(argv[1], RTLD_NOW) : NULL;
  if (lib == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  used_fn used;
  *(void **)&used = dlsym(lib, "aaa_is_group_used_in_methods");
  return used != NULL && used("radius", 0) == 1 ? 0 : 2;
}
EOF
# shellcheck disable=SC2086
"$cc" $cflags -std=c99 -Wall -Wextra -Werror "$work/dlopen.c" -ldl -o "$work/dlopen"
root=$(mktemp -d "$work/root.XXXXXX")
VESK_ROOT=$root "$work/consumer_pc" >/dev/null || fail "the consumer failed"
VESK_ROOT=$root "$work/dlopen" "$lib" || fail "a program that dlopens the library could not use it"
echo "install test: ok"
