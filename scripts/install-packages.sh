#!/usr/bin/env bash
# Installs the packages of scripts/debian-packages.txt that are not installed yet: those of the
# sections named as arguments (install-packages.sh Build Run), else of every section. Quiet and
# quick when everything is there; apt-get update runs only when something is missing.
# With --list first, it prints those packages, one a line, and installs nothing.
set -euo pipefail

list_only=0
if [[ "${1:-}" == "--list" ]]; then
  list_only=1
  shift
fi

list="$(dirname "${BASH_SOURCE[0]}")/debian-packages.txt"
if [[ ! -r "$list" ]]; then
  echo "install-packages: cannot read $list" >&2
  exit 1
fi

declare -A sections=()
for name in "$@"; do sections["$name"]=1; done
section_re='^# ([A-Za-z]+)(:|$)'
section="-"
declare -A seen=()
wanted=()
while IFS= read -r line || [[ -n "$line" ]]; do
  if [[ "$line" =~ $section_re ]]; then
    section=${BASH_REMATCH[1]}
    seen["$section"]=1
    continue
  fi
  [[ $# -eq 0 || -n "${sections[$section]:-}" ]] || continue
  line="${line%%#*}"
  line="${line//[[:space:]]/}"
  [[ -n "$line" ]] && wanted+=("$line")
done <"$list"
for name in "$@"; do
  if [[ -z "${seen[$name]:-}" ]]; then
    echo "install-packages: $list has no section $name" >&2
    exit 1
  fi
done
if ((list_only)); then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

# One query for the whole list; a package dpkg has never heard of is simply not printed.
declare -A installed=()
while read -r package status; do
  [[ "$status" == "installed" ]] && installed["${package%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for package in "${wanted[@]}"; do
  [[ -n "${installed[$package]:-}" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-packages: missing ${missing[*]}; run as root or install sudo" >&2
  exit 1
fi

echo "install-packages: installing ${missing[*]}" >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
