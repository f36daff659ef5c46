#!/usr/bin/env bash
# Installs what the Windows builds need on a Debian machine: the MinGW-w64
# cross compilers (the posix-thread variant, which has std::mutex), Wine for
# 32-bit and 64-bit programs, and the sources and headers the build uses.
# Only missing packages are installed; must run as root when any are missing.
set -euo pipefail

packages=(cmake ninja-build googletest g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
          binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine wine64 wine32:i386
          llvm icoutils unzip)

installed() { grep -q "install ok installed" <<<"$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)"; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install: all packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install: please install these Debian packages first (as root): ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# 32-bit Wine comes from the i386 architecture.
if ! grep -qx i386 <<<"$(dpkg --print-foreign-architectures)"; then
  dpkg --add-architecture i386
fi
echo "install: ${missing[*]}"
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install: done"
