#!/bin/bash
# Checks the Debian package that `make deb` writes, in one of three ways:
#   deb_test.sh contents DEB BUILT_VELMIRO APP_ID SIZES   exactly the program's files, the control
#                                                          fields, a stripped binary
#   deb_test.sh lintian  DEB BUILT_VELMIRO                 no lintian error or warning
#   deb_test.sh install  DEB BUILT_VELMIRO APP_ID SIZES   apt installs it, the installed program runs
#                                                          and its desktop files are in place; then
#                                                          it is removed again, also after a failure
# Exit status 77 means skipped (CTest's SKIP_RETURN_CODE).
set -euo pipefail

mode=$1 deb=$2 built=$3 app_id=${4:-} sizes=${5:-}
IFS=, read -r -a sizes <<<"$sizes"
[ -f "$deb" ] && deb=$(realpath "$deb")  # apt takes a path with a slash for a file, not a name

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*" >&2; exit 77; }

# A package older than the program would test yesterday's build.
[ -f "$deb" ] || fail "no package $deb: build it with make deb"
if [ "$built" -nt "$deb" ]; then fail "$deb is older than $built: rebuild it with make deb"; fi

# Every path the package must hold, and nothing else: no tests, benchmarks or build tools.
expected_files() {
    echo usr/bin/velmiro
    echo "usr/share/applications/$app_id.desktop"
    echo "usr/share/metainfo/$app_id.metainfo.xml"
    echo "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    for size in "${sizes[@]}"; do echo "usr/share/icons/hicolor/${size}x$size/apps/$app_id.png"; done
    echo usr/share/man/man1/velmiro.1.gz
    echo usr/share/doc/velmiro/copyright
    echo usr/share/doc/velmiro/changelog.gz
}

check_contents() {
    local listed want
    listed=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort)
    want=$(expected_files | sort)
    [ "$listed" = "$want" ] || fail "the package holds other files than the program's:
$(diff <(echo "$want") <(echo "$listed") || true)"

    local field value
    for field in Package:velmiro Version:1.0.0.1 "Architecture:$(dpkg --print-architecture)" Section:sound; do
        value=$(dpkg-deb -f "$deb" "${field%%:*}")
        [ "$value" = "${field#*:}" ] || fail "${field%%:*} is '$value', not '${field#*:}'"
    done
    [[ $(dpkg-deb -f "$deb" Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "no maintainer with an address"
    [[ $(dpkg-deb -f "$deb" Homepage) == https://* ]] || fail "no homepage"
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    # The sound font makes it sound out of the box; Qt shows that shlibdeps ran; the rest are the
    # libraries loaded by name (their package names differ between Debian releases: t64, sonames).
    [[ ", $depends," == *", timgm6mb-soundfont | fluid-soundfont-gm,"* ]] || fail "Depends lacks the font: $depends"
    local dep
    for dep in 'libqt6widgets6' 'libfluidsynth[0-9]+' 'librtmidi[0-9]+' 'libasound2(t64)?' 'libpulse0' \
               'libjack-jackd2-0' 'libpipewire-0\.3-0(t64)?' 'qt6-wayland'; do
        [[ ", $depends," =~ ,\ $dep[\ ,] ]] || fail "Depends lacks $dep: $depends"
    done

    # Global: the EXIT trap runs after this function has returned.
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    dpkg-deb -x "$deb" "$tmp"
    file -b "$tmp/usr/bin/velmiro" | grep -q ', stripped' || fail "usr/bin/velmiro is not stripped"
    echo "package holds ${#sizes[@]} PNG icons, the SVG, the desktop file, metainfo, man page and docs"
}

check_lintian() {
    command -v lintian >/dev/null || fail "lintian is missing (scripts/install-deps test installs it)"
    # Informational tags are shown but do not fail: they are about the compiler's hardening flags.
    lintian --fail-on error,warning --display-info "$deb"
}

package_state() { dpkg-query -W -f='${db:Status-Abbrev}' velmiro 2>/dev/null || true; }
installed_packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort -u; }

# Takes the package off the machine again, with whatever apt pulled in for it alone.
remove_package() {
    if [[ $(package_state) == ?[^n]* ]]; then
        echo "removing velmiro"
        # shellcheck disable=SC2086  # a list of package names
        timeout 200 apt-get purge -y -qq -o DPkg::Lock::Timeout=120 velmiro $pulled_in >/dev/null ||
            echo "FAIL: could not remove velmiro: run apt-get purge velmiro" >&2
    fi
}

check_install() {
    [ "$(id -u)" -eq 0 ] || skip "installing a package needs root (the tests run as root in CI)"
    command -v apt-get >/dev/null || skip "no apt-get here"

    # One run at a time on a machine, whichever build tree it comes from.
    local lock=/run/lock/velmiro-deb-test.lock
    [ -d /run/lock ] || lock=/tmp/velmiro-deb-test.lock
    exec 9>"$lock"
    flock -w 240 9 || fail "another package test holds $lock"
    [[ $(package_state) == ?[^n]* ]] &&
        skip "velmiro is installed on this machine already and is left alone (apt-get purge velmiro removes it)"

    local before auto_before
    before=$(installed_packages)
    auto_before=$(apt-mark showauto | sort)
    pulled_in=""
    trap remove_package EXIT

    echo "installing $deb"
    DEBIAN_FRONTEND=noninteractive timeout 200 apt-get install -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=120 "$deb" >/dev/null || fail "apt-get install failed"
    # New packages that apt marked as automatic came in for velmiro alone and go out with it.
    pulled_in=$(comm -13 <(echo "$before") <(installed_packages) |
                comm -12 - <(apt-mark showauto | sort) | comm -23 - <(echo "$auto_before") | tr '\n' ' ')
    [ -z "$pulled_in" ] || echo "apt pulled in: $pulled_in"
    [ "$(package_state)" = "ii " ] || fail "velmiro is not installed after apt-get: '$(package_state)'"

    local out
    out=$(timeout 20 /usr/bin/velmiro --version) || fail "velmiro --version failed"
    [ "$out" = "velmiro 1.0.0.1" ] || fail "velmiro --version printed '$out'"
    out=$(timeout 20 /usr/bin/velmiro --list-midi-outputs) || fail "velmiro --list-midi-outputs failed"
    [ "$(head -n1 <<<"$out")" = "0 Built-in synthesizer (FluidSynth)" ] ||
        fail "velmiro --list-midi-outputs printed '$out'"

    # Where desktops look for the launcher, the software centre's data and the icons.
    local path paths=(/usr/bin/velmiro /usr/share/applications/"$app_id".desktop
                      /usr/share/metainfo/"$app_id".metainfo.xml /usr/share/icons/hicolor/scalable/apps/"$app_id".svg)
    for size in "${sizes[@]}"; do paths+=("/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png"); done
    for path in "${paths[@]}"; do
        [ -s "$path" ] || fail "not installed: $path"
        [ "$(dpkg -S "$path" 2>/dev/null)" = "velmiro: $path" ] || fail "$path does not belong to the package"
    done
    grep -qx 'Exec=velmiro' /usr/share/applications/"$app_id".desktop || fail "the launcher does not run velmiro"

    trap - EXIT
    remove_package
    [ "$(package_state)" = "" ] || [[ $(package_state) == ?n* ]] || fail "velmiro is still installed"
    for path in "${paths[@]}"; do
        [ ! -e "$path" ] || fail "left behind after removal: $path"
    done
    echo "installed, ran --version and --list-midi-outputs, found its ${#paths[@]} files in place, removed"
}

case $mode in
    contents) check_contents ;;
    lintian) check_lintian ;;
    install) check_install ;;
    *) fail "unknown mode '$mode' (contents, lintian, install)" ;;
esac
