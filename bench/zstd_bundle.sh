#!/usr/bin/env bash
# The update a user would put together from zstd alone, for bench/update.sh:
# one tar holding a `zstd --patch-from` delta per changed file (made per file,
# the old file as reference), every added file compressed, and the list of
# removed files.
#
#   zstd_bundle.sh create OLD NEW BUNDLE      writes BUNDLE (a tar)
#   zstd_bundle.sh apply URL TARGET STAGE     fetches BUNDLE with curl into
#                                             STAGE and updates TARGET in place
#
# Apply writes each new file beside the old one and renames it over, as the
# launcher does; zstd checks each frame's checksum, nothing checks the old
# files first. File names must not hold line breaks.
set -euo pipefail

create() {
  local old=$1 new=$2 bundle=$3 stage
  stage=$(mktemp -d "$bundle.XXXXXX")
  (cd "$old" && find . -type f | sort) >"$stage/old.list"
  (cd "$new" && find . -type f | sort) >"$stage/new.list"
  comm -23 "$stage/old.list" "$stage/new.list" >"$stage/removed.txt"
  comm -13 "$stage/old.list" "$stage/new.list" >"$stage/added.list"
  comm -12 "$stage/old.list" "$stage/new.list" | while read -r name; do
    cmp -s "$old/$name" "$new/$name" || echo "$name"
  done >"$stage/changed.list"
  export old new stage
  # zstd's exit status says whether it worked; at -19 with a reference it
  # also prints tuning notes, which are dropped.
  # shellcheck disable=SC2016
  xargs -a "$stage/changed.list" -d '\n' -P 2 -I{} sh -c \
    'mkdir -p "$(dirname "$stage/patch/$1")" &&
     zstd -q -19 --long=31 --patch-from="$old/$1" "$new/$1" -o "$stage/patch/$1.zst" 2>/dev/null' _ {}
  # shellcheck disable=SC2016
  xargs -a "$stage/added.list" -d '\n' -P 2 -I{} sh -c \
    'mkdir -p "$(dirname "$stage/add/$1")" && zstd -q -19 "$new/$1" -o "$stage/add/$1.zst"' _ {}
  mkdir -p "$stage/patch" "$stage/add"
  tar -cf "$bundle" -C "$stage" patch add removed.txt
  echo "$(wc -l <"$stage/changed.list") changed, $(wc -l <"$stage/added.list") added," \
    "$(wc -l <"$stage/removed.txt") removed"
  rm -rf "$stage"
}

apply() {
  local url=$1 target=$2 stage=$3 delta name
  mkdir -p "$stage"
  curl -sS --fail -o "$stage/bundle.tar" "$url"
  tar -xf "$stage/bundle.tar" -C "$stage"
  (cd "$stage/patch" && find . -type f -name '*.zst') | while read -r delta; do
    name=${delta%.zst}
    zstd -q -d --long=31 --patch-from="$target/$name" "$stage/patch/$delta" -o "$target/$name.new"
    mv -f "$target/$name.new" "$target/$name"
  done
  (cd "$stage/add" && find . -type f -name '*.zst') | while read -r delta; do
    name=${delta%.zst}
    mkdir -p "$(dirname "$target/$name")"
    zstd -q -d "$stage/add/$delta" -o "$target/$name"
  done
  while read -r name; do rm -f "$target/$name"; done <"$stage/removed.txt"
  # Folders whose last file went.
  find "$target" -mindepth 1 -type d -empty -delete
}

usage() {
  echo "usage: zstd_bundle.sh create OLD NEW BUNDLE | apply URL TARGET STAGE" >&2
  exit 2
}

[ $# -eq 4 ] || usage
case $1 in
  create) create "$2" "$3" "$4" ;;
  apply) apply "$2" "$3" "$4" ;;
  *) usage ;;
esac
