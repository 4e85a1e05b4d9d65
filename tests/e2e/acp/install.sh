#!/usr/bin/env bash
# Installs the pinned ACP client library that the IDE adapter's end-to-end test drives.
set -euo pipefail
cd "$(dirname "$0")"
npm ci --no-audit --no-fund --loglevel=error
