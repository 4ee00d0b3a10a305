# Sourced by the scripts that run Node.js (build, test, run): puts the project's own Node.js first
# on PATH. scripts/bootstrap installs it from the npm registry, pinned and checked by
# tools/node/package-lock.json, so every machine builds and tests the web views on one version,
# whatever Node.js its distribution ships (Debian 12 has 18, Debian 13 has 20). The package's own
# folder is used, not node_modules/.bin: Debian's npm does not link the binaries of this package.
case "$(uname -m)" in
  x86_64 | amd64) quillmark_node_arch=x64 ;;
  aarch64 | arm64) quillmark_node_arch=arm64 ;;
  *) quillmark_node_arch="$(uname -m)" ;;
esac
quillmark_node_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tools/node/node_modules/node-linux-$quillmark_node_arch/bin"
if [ ! -x "$quillmark_node_dir/node" ]; then
  echo "The project's Node.js is missing ($quillmark_node_dir/node): run scripts/bootstrap," \
    "or (cd tools/node && npm ci)." >&2
  exit 1
fi
export PATH="$quillmark_node_dir:$PATH"
unset quillmark_node_dir quillmark_node_arch
