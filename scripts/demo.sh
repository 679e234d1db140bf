#!/usr/bin/env bash
# Installs what is missing, builds and runs the command line on the demo books in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh --target quorvix-cli
./build/quorvix-cli examples/demo-books -o build/demo-package
