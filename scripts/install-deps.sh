#!/usr/bin/env bash
# Installs what building, running and testing Morvelintaque needs on Debian 12.
# Only missing packages are installed, so a warm machine returns at once.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config ccache juce-modules-source
          libgtest-dev libgmock-dev libbenchmark-dev
          libjack-jackd2-dev libasound2-dev libfreetype-dev libx11-dev libxrandr-dev
          libxinerama-dev libxcursor-dev libxcomposite-dev libfontconfig-dev
          libflac-dev libvorbis-dev libogg-dev libfftw3-dev libmpg123-dev
          xvfb xauth x11-utils imagemagick jackd2 xdotool
          python3-fonttools fonts-noto-cjk fonts-dejavu-core   # the interface typefaces (resources/fonts)
          sox    # writes sample files to a pipe, as converters do, for the loader's tests
          libmp3lame-dev)   # encodes the MP3 streams the loader's tests splice

if [ "${WITH_ARDOUR:-1}" = 1 ]; then packages+=(ardour); fi
if [ "${WITH_CLANG:-0}" = 1 ]; then packages+=(clang-14 libclang-rt-14-dev); fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # jackd2 asks about real-time priority; answer once, non-interactively.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | debconf-set-selections || true
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
