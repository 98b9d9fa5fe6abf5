#!/usr/bin/env bash
# check_deb.sh CPACK BUILD_DIR WORK_DIR: makes the Debian package of BUILD_DIR
# with CPack in WORK_DIR and checks its fields, its files and what it installs.
set -euo pipefail
cpack=$1
build=$2
work=$3

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
if ! "$cpack" -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    exit 1
fi
deb=$work/mirelo_2.0.0_$(dpkg --print-architecture).deb
[[ -f $deb ]] || { echo "FAIL: no $deb; made: $(ls "$work")" >&2; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == mirelo ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == 2.0.0 ]] || fail "Version is '$(field Version)'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
[[ $(field Section) == web ]] || fail "Section is '$(field Section)'"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ $(field Description) == "fetch web pages and collect their titles, keywords and descriptions"* ]] ||
    fail "Description starts '$(field Description | head -n 1)'"
[[ $(field Recommends) == *fonts-wqy-microhei* ]] || fail "Recommends is '$(field Recommends)'"
[[ $(field Suggests) == "default-mta | mail-transport-agent" ]] || fail "Suggests is '$(field Suggests)'"

# The libraries the programs link, named by their Debian packages.
depends=", $(field Depends),"
for package in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libicu72 libcurl4 libqt6sql6 libqt6sql6-sqlite libxlsxwriter4 libpsl5; do
    [[ $depends == *", $package "* || $depends == *", $package,"* ]] || fail "Depends lacks $package: $depends"
done
[[ $depends != *-dev[\ ,]* ]] || fail "Depends names a development package: $depends"

# Exactly these files: no tests, test server or benchmarks.
expected='./usr/bin/mirelo
./usr/bin/mirelo-batch
./usr/lib/systemd/user/mirelo-watch@.service
./usr/lib/systemd/user/mirelo-watch@.timer
./usr/share/applications/mirelo.desktop
./usr/share/icons/hicolor/128x128/apps/mirelo.png
./usr/share/icons/hicolor/32x32/apps/mirelo.png
./usr/share/icons/hicolor/48x48/apps/mirelo.png
./usr/share/icons/hicolor/scalable/apps/mirelo.svg
./usr/share/man/man1/mirelo-batch.1.gz
./usr/share/mirelo/watch-words.txt'
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
[[ $files == "$expected" ]] || fail "files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$files"))"
modes=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ && $6 ~ /^\.\/usr\/bin\// { print $1, $2 }' | sort -u)
[[ $modes == "-rwxr-xr-x root/root" ]] || fail "programs have modes: $modes"

root=$work/root
dpkg-deb -x "$deb" "$root"

grep -qx '博彩' "$root/usr/share/mirelo/watch-words.txt" || fail "the default watch words lack 博彩"

version=$("$root/usr/bin/mirelo-batch" --version) || fail "mirelo-batch --version exits with $?"
[[ $version == "mirelo-batch 2.0.0" ]] || fail "mirelo-batch --version prints '$version'"

report=$(desktop-file-validate "$root/usr/share/applications/mirelo.desktop" 2>&1) ||
    fail "desktop-file-validate exits with $?"
[[ -z $report ]] || fail "desktop-file-validate: $report"
grep -qx 'Icon=mirelo' "$root/usr/share/applications/mirelo.desktop" || fail "the desktop entry names another icon"
grep -qx 'Exec=mirelo' "$root/usr/share/applications/mirelo.desktop" || fail "the desktop entry starts another program"
for size in 32 48 128; do
    picture=$root/usr/share/icons/hicolor/${size}x${size}/apps/mirelo.png
    [[ $(file -b "$picture") == "PNG image data, $size x $size,"* ]] || fail "$picture is $(file -b "$picture")"
done

# The watch's units as installed, verified where systemd-analyze runs; the
# command they name is the package's.
if command -v systemd-analyze >/dev/null; then
    units=$work/units
    mkdir -p "$units/runtime"
    chmod 700 "$units/runtime"
    cp "$root"/usr/lib/systemd/user/mirelo-watch@.* "$units/"
    sed -i "s|^ExecStart=mirelo-batch |ExecStart=$root/usr/bin/mirelo-batch |" "$units/mirelo-watch@.service"
    report=$(XDG_RUNTIME_DIR=$units/runtime systemd-analyze --user --man=no verify \
        "$units/mirelo-watch@shop.service" "$units/mirelo-watch@shop.timer" 2>&1) ||
        fail "systemd-analyze verify: $report"
else
    echo "systemd-analyze is missing: the units are not verified"
fi

man=$(gzip -dc "$root/usr/share/man/man1/mirelo-batch.1.gz")
expect_man() {
    grep -qF -- "$1" <<<"$man" || fail "the manual page lacks: $1"
}
expect_man '.TH MIRELO-BATCH "1"'
expect_man '"mirelo-batch 2.0.0"'
expect_man 'mirelo-batch \- fetch a list of web pages'
expect_man '.SH OPTIONS'
expect_man '\fB\-\-command\fR <title|keywords|description|all>'
expect_man '\fB\-v\fR, \fB\-\-version\fR'
expect_man 'written as "超时"'
expect_man '.SH EXAMPLES'
expect_man '\fB\-\-fail\-on\fR <new|any>'
expect_man 'systemctl \-\-user enable \-\-now mirelo\-watch@'

if ((failures)); then
    echo "$failures checks failed on $deb" >&2
    exit 1
fi
echo "checked $deb"
