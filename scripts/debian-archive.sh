#!/usr/bin/env bash
# Prints the URI of the Debian archive this machine's apt is configured with
# (the entry that carries the release's own suite), so scripts that need
# another suite or source packages use the same archive and name no host.
set -euo pipefail

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || { echo "debian-archive.sh: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }

find_uri() {
  # deb822 files: one stanza per blank-line separated block.
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v suite="$codename" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && !done) { print uri; done = 1 }
        types = ""; suites = ""; uri = ""
      }
      /^[[:space:]]*$/ { flush(); next }
      /^Types:/  { sub(/^Types:[[:space:]]*/, "");  types = $0 }
      /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
      /^URIs:/   { sub(/^URIs:[[:space:]]*/, "");   split($0, u, " "); uri = u[1] }
      END { flush() }' "$file"
  done
  # one-line files: deb [options] URI SUITE COMPONENTS...
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$file" |
      awk -v suite="$codename" '$1 == "deb" && $3 == suite { print $2 }'
  done
}

uri=$(find_uri | head -n 1)
[ -n "$uri" ] || { echo "debian-archive.sh: apt has no source for suite $codename" >&2; exit 1; }
echo "${uri%/}"
