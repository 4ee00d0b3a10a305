#!/usr/bin/env bash
# Two signed-in devices in the browser: save on A → shown on B (see sync_latency.mts).
#
#   bench/e2e/sync.sh
#
# Needs a build (quillmark-web, quillmark-backend and the web views), Debian's PostgreSQL server
# and `npm ci` in ui/. Settings: QUILLMARK_WEB, QUILLMARK_BACKEND_BIN, SYNC_ROUNDS (default 10).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
source "$repo/scripts/lib/node-path.sh"
export QUILLMARK_WEB=$(realpath "${QUILLMARK_WEB:-$repo/build/src/web/quillmark-web}")
cd "$repo/ui"
exec node --import tsx "$repo/bench/e2e/sync_latency.mts" "$@"
