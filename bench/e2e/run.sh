#!/usr/bin/env bash
# End-to-end benchmark: what a user feels through the browser on large libraries.
#
#   bench/e2e/run.sh 10000 100000 [300000]
#
# For each size it seeds a device's local database with the benchmark library generator (once;
# kept in $E2E_DIR/<size> for later runs, so two builds can be compared on the same data), starts
# quillmark-web on a loopback port over it and drives Debian's Chromium through playwright-core.
# It prints, per size, the medians (and worst cases) of: opening the app until the first cards
# are drawn (a new server each time) and reloading it, opening a note, warm searches typed in the
# box for a word in no note and one in most notes, the first search of a session, a scrolled
# list window arriving (jumps and scrollbar drags), key press to the next drawn frame in a note
# with the sidebar's shortcut section shown, and the server's resident memory against the
# database's size; then every bridge request per phase (count, median time, median answer size).
#
# Needs a build (scripts/build: quillmark-web, bench/seed_library and the web views in build/ui)
# and `npm ci` in ui/. A benchmark: it measures and never fails on a figure; not part of
# scripts/test. Settings (environment):
#   QUILLMARK_WEB  the server binary (default build/src/web/quillmark-web); the views are taken
#                  from the ui/ folder of the same build
#   SEED_LIBRARY   the seeding tool (default: bench/seed_library of the same build)
#   E2E_DIR        where seeded libraries are kept (default /tmp/quillmark-e2e; 300,000 notes
#                  take about 1.5 GB); remove it when done
#   E2E_ROUNDS     repetitions of each warm measurement (default 10)
#   E2E_OPENS      cold opens, each with a new server and its first search (default 5)
#   E2E_LABEL      name of the table (default: the build folder's name)
#   E2E_PROFILE    a folder: `perf record` samples the server while the app opens, during the
#                  warm searches and during the note opens of the last round (needs perf; read
#                  with `perf report -i <folder>/<notes>-<phase>.data`)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
source "$repo/scripts/lib/node-path.sh"
export QUILLMARK_WEB=$(realpath "${QUILLMARK_WEB:-$repo/build/src/web/quillmark-web}")
[ -n "${SEED_LIBRARY:-}" ] && export SEED_LIBRARY=$(realpath "$SEED_LIBRARY")
cd "$repo/ui"
exec node --import tsx "$repo/bench/e2e/e2e.mts" "$@"
