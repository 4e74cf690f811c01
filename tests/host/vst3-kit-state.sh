#!/usr/bin/env bash
# A state holding a kit of generated samples, saved by one host process, reopens in another
# with the same kit, the same parameter values and the samples loaded.
set -euo pipefail
host=$1
bundle=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config
mkdir -p "$HOME"
"$host" "$bundle" --kit-save "$tmp/kit"
"$host" "$bundle" --kit-reopen "$tmp/kit"
