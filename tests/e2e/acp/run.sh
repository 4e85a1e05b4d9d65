#!/usr/bin/env bash
# Runs the ACP client test against the zu binary given as the first argument.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
driver=$(realpath "$1")
[ -d "$here/node_modules/@agentclientprotocol/sdk" ] || "$here/install.sh"
cd "$here"
ZU_ACP_BINARY="$driver" exec node --test --test-reporter=spec acp_client.test.mjs acp_client_04.test.mjs
