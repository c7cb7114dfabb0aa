#!/usr/bin/env bash
# Installs the pinned validators (package-lock.json) when needed, then checks the OpenAPI FILE and the sample answers in DIR.
# Exits 77 (a visible skip) when node or npm is missing or the packages cannot be installed.
#   run.sh FILE DIR
set -uo pipefail
cd "$(dirname "$0")"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "SKIP: node and npm are needed to check the OpenAPI description"
  exit 77
fi
if [ ! -d node_modules/ajv ] || [ ! -d node_modules/@seriousme ] || [ ! -d node_modules/yaml ] ||
   [ package-lock.json -nt node_modules ]; then
  if ! timeout 300 npm ci --no-audit --no-fund >/dev/null; then
    echo "SKIP: npm could not install the OpenAPI validators"
    exit 77
  fi
fi
exec node validate.mjs "$@"
