#!/usr/bin/env bash
# Installs the Debian packages that building, running, testing and packaging Mirelo need.
# Idempotent: when everything is in place it only checks and returns.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    clang-14 libclang-rt-14-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev libicu-dev libcurl4-openssl-dev zlib1g-dev
    libqt6sql6-sqlite libsqlite3-dev libxlsxwriter-dev libpsl-dev unzip
    qt6-translations-l10n  # Qt's own dialogs (file dialogs, message boxes) in the user's language
    fonts-wqy-microhei
    xvfb xauth x11-utils imagemagick
    nginx-light curl openssl parallel
    help2man librsvg2-bin dpkg-dev file desktop-file-utils
    locales  # the sources from which the tests build a zh_CN.GBK locale
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "setup: missing packages: ${missing[*]}; run as root, or install them with apt-get" >&2
        exit 1
    fi
    echo "setup: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # Keep the nginx package from starting a server: the tests only read its configuration.
    policy=/usr/sbin/policy-rc.d
    created_policy=0
    if [[ ! -e $policy ]]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy"
        chmod +x "$policy"
        created_policy=1
    fi
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    if ((created_policy)); then rm -f "$policy"; fi
fi
