#!/usr/bin/env bash
# Writes the signed release document "release.p7" of an update server's folder: the
# version on offer, until when the offer holds, and the SHA-256 of tolvik.exe,
# tolvik.en.po and tolvik.po as they lie in that folder, signed with the publisher's
# code-signing certificate (CMS SignedData, content embedded, DER). Needs openssl.
#
#   tools/make-release.sh --cert CERT.pem --key KEY.pem [--chain CHAIN.pem] \
#       --version 1.6 --expires 2027-03-01T00:00:00Z [--rollout 25] SERVER/app
#
# --rollout N offers the version to N percent of installations (1..100; without it, to all).
# A later document with a larger N keeps those installations and adds others.
#
# Run it again after any file in the folder changes: a document that does not match the
# files makes players refuse the update.
set -euo pipefail

usage() { echo "usage: $0 --cert CERT.pem --key KEY.pem [--chain CHAIN.pem] --version V --expires YYYY-MM-DDTHH:MM:SSZ [--rollout N] FOLDER" >&2; exit 2; }

cert="" key="" chain="" version="" expires="" rollout="" folder=""
while (($#)); do
  case $1 in
    --cert) cert=${2-}; shift 2 ;;
    --key) key=${2-}; shift 2 ;;
    --chain) chain=${2-}; shift 2 ;;
    --version) version=${2-}; shift 2 ;;
    --expires) expires=${2-}; shift 2 ;;
    --rollout) rollout=${2-}; shift 2 ;;
    -*) usage ;;
    *) [[ -z $folder ]] || usage; folder=$1; shift ;;
  esac
done
[[ -n $cert && -n $key && -n $version && -n $expires && -n $folder ]] || usage

# The same forms the updater accepts; anything else would only be refused by every player.
[[ $version =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "version must be digits with at most one '.': $version" >&2; exit 2; }
[[ $expires =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$ ]] &&
  expiry=$(date -u -d "${expires%Z}" +%s 2>/dev/null) ||
  { echo "expiry must be a UTC time like 2027-03-01T00:00:00Z: $expires" >&2; exit 2; }
((expiry > $(date -u +%s))) || { echo "expiry lies in the past: $expires" >&2; exit 2; }

[[ -z $rollout ]] || [[ $rollout =~ ^[1-9][0-9]?$|^100$ ]] ||
  { echo "rollout must be a whole percentage from 1 to 100: $rollout" >&2; exit 2; }

content="[Release]"$'\r\n'"Version=$version"$'\r\n'"Expires=$expires"$'\r\n'
for f in tolvik.exe tolvik.en.po tolvik.po; do
  [[ -f $folder/$f ]] || { echo "missing $folder/$f" >&2; exit 1; }
  digest=$(openssl dgst -sha256 -r "$folder/$f" | cut -d' ' -f1)
  content+="$f=sha256:$digest"$'\r\n'
done
[[ -z $rollout ]] || content+="Rollout=$rollout"$'\r\n'

# Written beside the target and moved into place: players never see half a document.
tmp=$(mktemp "$folder/.release.p7.XXXXXX")
trap 'rm -f "$tmp"' EXIT
args=(cms -sign -binary -nodetach -outform DER -md sha256 -signer "$cert" -inkey "$key" -out "$tmp")
[[ -z $chain ]] || args+=(-certfile "$chain")
printf '%s' "$content" | openssl "${args[@]}"
chmod 644 "$tmp"
mv -f "$tmp" "$folder/release.p7"
trap - EXIT
printf '%s' "$content" | tr -d '\r'
echo "written: $folder/release.p7"
