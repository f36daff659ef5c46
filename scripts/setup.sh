#!/usr/bin/env bash
# Installs what building and testing koShadow needs on a Debian machine:
# missing packages are installed when run as root, and named otherwise.
set -euo pipefail

packages=(cmake ninja-build g++ pkgconf libgtest-dev libbenchmark-dev libpng-dev zlib1g-dev
          libjpeg62-turbo-dev libwebp-dev libtiff-dev libgif-dev libheif-dev libavif-dev libcli11-dev
          nlohmann-json3-dev libmd-dev liblcms2-dev "$@")
missing=()
for p in "${packages[@]}"; do
  grep -q "install ok installed" <<<"$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # Another apt at work holds the dpkg lock: wait for it rather than fail.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "setup: please install these Debian packages first: ${missing[*]}" >&2
  echo "       sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
