#!/usr/bin/env bash
# Installs the Debian packages and builds the default preset.
set -euo pipefail
cd "$(dirname "$0")"
bash .ci/install-packages linux
cmake --preset default
cmake --build --preset default -j "$(nproc)"
