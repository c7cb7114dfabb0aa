#!/bin/bash
# Installs the build into a throwaway prefix: the three programs, the client's libraries, the module's manifest
# and report definitions land in the folders the README and the settings name, and run from there.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/erp-client bin/rnf-server lib/erp/liberp_framework.so lib/erp/modules/librnf_sdx35000.so \
            lib/erp/modules/sdx35000.module.json share/erp/reports/SDX35000.json share/erp/reports/SDX35004.json; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
# Nothing of the build tree is needed any more: every library resolves inside the prefix.
for binary in bin/erp-client lib/erp/modules/librnf_sdx35000.so; do
  if env -u LD_LIBRARY_PATH ldd "$prefix/$binary" | grep -E "not found|$build"; then
    echo "$binary needs what is not installed"
    exit 1
  fi
done
"$prefix/bin/erp-client" --help >/dev/null
"$prefix/bin/rnf-server" --help >/dev/null
