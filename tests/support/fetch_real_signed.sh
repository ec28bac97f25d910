#!/usr/bin/env bash
# Fetches real signed PE files made by other people's tools, for the signature corpus:
# Debian's signed EFI binaries (GRUB, fwupd: signed by Debian's signing service under
# Debian Secure Boot CA; shim: signed by Microsoft, time-stamped by Microsoft's service,
# and carrying Debian's CA as its built-in certificate). They are not kept in the source
# tree (sizes, licences): `apt-get download` takes them from Debian's archive.
# Usage: fetch_real_signed.sh <folder>; the files end up in <folder>, nothing else stays.
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get download grub-efi-amd64-signed shim-signed fwupd-amd64-signed >download.log 2>&1 ||
  { cat download.log; exit 1; }
for deb in *.deb; do dpkg-deb -x "$deb" tree; done
for name in grubx64.efi.signed shimx64.efi.signed fwupdx64.efi.signed; do
  found=$(find tree -name "$name" -type f | head -n 1)
  [[ -n $found ]] || { echo "no $name in the packages"; exit 1; }
  cp "$found" "$out/$name.tmp" && mv "$out/$name.tmp" "$out/$name"
done
