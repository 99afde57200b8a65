#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a host against the
# installed filter library with pkg-config, then runs it over a scratch
# registry: the header, the library, its language library and the
# pkg-config file must be all a host needs.
#   install_test.sh <build dir> <C compiler> <C flags>
set -euo pipefail
build=$1
cc=$2
cflags=${3:-}
scratch=$(mktemp -d /tmp/flt_install_XXXXXX)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
pc=$(find "$scratch/prefix" -name crpflt.pc -print -quit)
[[ -n "$pc" ]] || { echo "crpflt.pc was not installed"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")

cat >"$scratch/host.c" <<'HOST'
#include <crpflt.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  tagTOOLSESSION* session = NULL;
  int16_t rc = CRPFLT_BEGINTOOLSESSION(0, NULL, 1033, &session);
  if (rc != CRPFLT_OK || !session) {
    printf("begin: %d %s\n", rc, CRPFLT_GETERRORA());
    return 1;
  }
  CRPFLT_LOGMESSAGEA(session, NULL, "@CrpFlt:1000,; Installed", 0, 0);
  CRPFLT_ENDTOOLSESSION(session);
  if (strcmp(CRPFLT_GETERRORA(), "Installed") != 0) {
    printf("error text: %s\n", CRPFLT_GETERRORA());
    return 1;
  }
  return 0;
}
HOST
# shellcheck disable=SC2046,SC2086
"$cc" $cflags -std=c11 -Wall -Wextra -Werror "$scratch/host.c" -o "$scratch/host" \
  $(pkg-config --cflags --libs crpflt)
ARBOR_REGISTRY=$scratch/registry "$scratch/host"
