#!/usr/bin/env bash
# Installs the pinned independent clients (package-lock.json) when needed, then runs their tests.
# Exits 77 (a visible skip) when node or npm is missing or the packages cannot be installed.
set -uo pipefail
cd "$(dirname "$0")"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "SKIP: node and npm are needed for the independent-client tests"
  exit 77
fi
if [ ! -d node_modules/jayson ] || [ ! -d node_modules/json-rpc-2.0 ] || [ package-lock.json -nt node_modules ]; then
  if ! timeout 300 npm ci --no-audit --no-fund; then
    echo "SKIP: npm could not install jayson and json-rpc-2.0"
    exit 77
  fi
fi
exec node --test clients.test.js
