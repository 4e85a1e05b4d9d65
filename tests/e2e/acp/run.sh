#!/usr/bin/env bash
# Runs the ACP client tests against the zu binary given as the first argument:
#   run.sh ZU [TEST.mjs...]   (default: the Linux tests; ZU_ACP_LAUNCHER, when set, runs ZU)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
driver=$(realpath "$1")
shift
tests=("$@")
[ ${#tests[@]} -eq 0 ] && tests=(acp_client.test.mjs acp_ide.test.mjs acp_client_04.test.mjs)
# Installed again when the lock file names a package the folder lacks.
for pkg in @agentclientprotocol/sdk acp-sdk-0.4; do
  [ -d "$here/node_modules/$pkg" ] || { "$here/install.sh"; break; }
done
cd "$here"
ZU_ACP_BINARY="$driver" exec node --test --test-reporter=spec "${tests[@]}"
