#!/bin/bash
# Builds the .debs from this build tree with cpack (the window's, zt55w31, and the
# headless one, zt55w31-cli; without the window the headless one alone), unpacks them
# into a scratch root and checks what a user would get: the executables, the menu
# entry, the icons, the control fields, the copyright files, changelogs and manual
# pages, a window that starts from the menu launcher, a headless package that needs
# neither Qt nor X and carries the simulator and an example configuration, and what
# lintian says of each.
#
# usage: deb_package_test.sh CPACK_CONFIG SOURCE_DIR SCRATCH VERSION WINDOW EXECUTABLE...
#   WINDOW: ON when the build has the window (and so its package), else OFF
set -u

config=$1 source_dir=$2 scratch=$3 version=$4 window=$5
shift 5
executables=("$@")

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 1

if ! cpack -G DEB --config "$config" -B "$scratch/out" >cpack.log 2>&1; then
  cat cpack.log
  echo "FAIL: cpack -G DEB"
  exit 1
fi
debs=(out/*.deb)
headless=$(ls out/zt55w31-cli_*.deb 2>/dev/null)
if [ "$window" = ON ]; then
  [ ${#debs[@]} -eq 2 ] || { echo "FAIL: expected two .debs, got: ${debs[*]}"; exit 1; }
  deb=$(ls out/zt55w31_*.deb 2>/dev/null)
  [ -f "$deb" ] && [ -f "$headless" ] || { echo "FAIL: expected zt55w31_*.deb and zt55w31-cli_*.deb, got: ${debs[*]}"; exit 1; }
  packages=("$deb" "$headless")
else
  [ ${#debs[@]} -eq 1 ] && [ -f "$headless" ] || { echo "FAIL: expected zt55w31-cli_*.deb alone, got: ${debs[*]}"; exit 1; }
  deb=
  packages=("$headless")
fi
for d in "${packages[@]}"; do
  dpkg-deb -x "$d" root || { echo "FAIL: dpkg-deb -x $d"; exit 1; }
done

# The headless package: the companion, the simulator, their manual pages, the poller's unit, an
# example configuration and the documents, nothing of the window, and no dependency on Qt or X.
[ "$(dpkg-deb -f "$headless" Package)" = zt55w31-cli ] || fail "Package: $(dpkg-deb -f "$headless" Package)"
[ "$(dpkg-deb -f "$headless" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$headless" Version)"
headless_files=$(dpkg-deb -c "$headless" | awk '{print $6}')
for f in ./usr/bin/zt55w31-cli ./usr/libexec/zt55w31/zt55w31-poll ./usr/share/man/man1/zt55w31-cli.1.gz ./usr/share/doc/zt55w31-cli/copyright \
         ./usr/share/doc/zt55w31-cli/changelog.gz ./usr/share/doc/zt55w31-cli/cli.md \
         ./usr/bin/zt55w31-sim ./usr/share/man/man1/zt55w31-sim.1.gz; do
  grep -qxF "$f" <<<"$headless_files" || fail "the headless package lacks $f"
done
grep -qE '^\./usr/bin/zt55w31(-desktop)?$|/share/(applications|icons)/' <<<"$headless_files" &&
  fail "the headless package holds window files: $(grep -E '^\./usr/bin/zt55w31(-desktop)?$|/share/(applications|icons)/' <<<"$headless_files" | head -3)"
# Up to 1.0.0 the simulator was the window's package's: the headless one takes the file over from
# such a version (Replaces) and keeps it from staying installed beside (Breaks), and no later one.
for field in Replaces Breaks; do
  value=$(dpkg-deb -f "$headless" $field)
  bound=$(sed -n 's/^zt55w31 (<< \([^)]*\))$/\1/p' <<<"$value")
  if [ -z "$bound" ]; then
    fail "the headless package's $field is not 'zt55w31 (<< VERSION)': '$value'"
  elif ! dpkg --compare-versions 1.0.0 lt "$bound" || ! dpkg --compare-versions "$bound" le "$version"; then
    fail "the headless package's $field bound $bound does not lie above 1.0.0 and at most at $version"
  fi
done
headless_depends=$(dpkg-deb -f "$headless" Depends)
grep -qiE 'qt|libx|xcb|wayland|libgl|fonts-' <<<"$headless_depends" && fail "the headless package depends on Qt or X: $headless_depends"
grep -qF "libmosquitto" <<<"$headless_depends" || [ ! -e root/lib/systemd/system/zt55w31-poll@.service ] ||
  fail "the headless package's Depends lacks libmosquitto: $headless_depends"
# Nothing the companion, the poller or the simulator load at run time is Qt's, whatever the
# package says.
for exe in root/usr/bin/zt55w31-cli root/usr/libexec/zt55w31/zt55w31-poll root/usr/bin/zt55w31-sim; do
  [ -e "$exe" ] || continue
  ldd "$exe" | grep -qi 'libqt' && fail "$exe links Qt: $(ldd "$exe" | grep -i libqt)"
done

# The launcher is the window's.
launchers=()
[ "$window" = ON ] && launchers=(zt55w31-desktop)
for exe in "${executables[@]}" "${launchers[@]}"; do
  [ -x "root/usr/bin/$exe" ] || fail "usr/bin/$exe missing or not executable"
done

# The example configuration, as written in the source tree, where the unit's documentation
# points; /etc/zt55w31 made for the configurations, and empty: a configuration there would
# be a live one (and a conffile), not an example.
example=./usr/share/doc/zt55w31-cli/examples/site.toml
if [ -e root/lib/systemd/system/zt55w31-poll@.service ]; then
  cmp -s "$source_dir/packaging/examples/site.toml" "root/$example" ||
    fail "the headless package's $example is missing or differs from packaging/examples/site.toml"
  grep -qxF ./etc/zt55w31/ <<<"$headless_files" || fail "the headless package does not make /etc/zt55w31"
  in_etc=$(grep -E '^\./etc/.' <<<"$headless_files" | grep -vxF ./etc/zt55w31/)
  [ -z "$in_etc" ] || fail "the headless package puts files in /etc: $in_etc"
fi

if [ "$window" = ON ]; then
  # No file in both packages: dpkg would refuse the second.
  both=$(comm -12 <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort) \
                  <(dpkg-deb -c "$headless" | awk '$1 !~ /^d/ {print $6}' | sort))
  [ -z "$both" ] || fail "files in both packages: $both"

  entry=root/usr/share/applications/zt55w31.desktop
  if [ ! -f "$entry" ]; then
    fail "desktop entry missing"
  elif ! command -v desktop-file-validate >/dev/null; then
    fail "desktop-file-validate not installed (package desktop-file-utils)"
  else
    # Warnings and hints exit 0 but still mean the entry is not clean.
    out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"
    for line in Exec=zt55w31-desktop Icon=zt55w31 Terminal=false; do
      grep -qx "$line" "$entry" || fail "desktop entry lacks $line"
    done
  fi

  # Every icon size the window has must reach the theme unchanged.
  icons=0
  for png in "$source_dir"/ui/images/icon*.png; do
    size=${png##*/icon}
    size=${size%.png}
    installed=root/usr/share/icons/hicolor/${size}x${size}/apps/zt55w31.png
    cmp -s "$png" "$installed" || fail "$installed missing or differs from ${png##*/}"
    icons=$((icons + 1))
  done
  [ "$icons" -gt 0 ] || fail "no window icons found under $source_dir/ui/images"

  [ "$(dpkg-deb -f "$deb" Package)" = zt55w31 ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version), want $version"
  for field in Maintainer Description Section; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "control field $field is empty"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  for dep in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 qt6-qpa-plugins \
             "fonts-wqy-zenhei | fonts-noto-cjk" qt6-translations-l10n; do
    case ", $depends," in
      *", $dep"[\ ,]*) ;;
      *) fail "Depends lacks '$dep': $depends" ;;
    esac
  done
fi

docs=(root/usr/share/doc/zt55w31-cli)
[ "$window" = ON ] && docs+=(root/usr/share/doc/zt55w31)
for doc in "${docs[@]}"; do
  if [ -f $doc/copyright ]; then
    head -1 $doc/copyright | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
      fail "$doc/copyright is not in the machine-readable format"
    grep -qx 'License: GPL-3+' $doc/copyright || fail "$doc/copyright names no GPL-3+ licence"
  else
    fail "$doc/copyright missing"
  fi
  for d in index.md window.md cli.md poller.md calibration.md hardware.md simulator.md install.md behaviour.md \
           screenshot.png trend.png; do
    [ -s $doc/$d ] || fail "$doc/$d missing"
  done
  # Every picture a page shows is installed beside it.
  for page in $doc/*.md; do
    for picture in $(grep -o '](\([^)/]*\.png\))' "$page" | sed 's/^](//; s/)$//'); do
      [ -s $doc/$picture ] || fail "$doc/$picture missing, which ${page##*/} shows"
    done
  done
  first=$(gzip -dc $doc/changelog.gz 2>/dev/null | head -1)
  case $first in
    "zt55w31 ($version) "*) ;;
    *) fail "$doc/changelog.gz does not start with this version: '$first'" ;;
  esac
done

# The manual pages, one per program in /usr/bin, as man shows them. Made from
# each program's --help, so every option --help names must be on its page.
export LC_ALL=C.UTF-8 MANWIDTH=80
man1=root/usr/share/man/man1
for exe in "${executables[@]}" "${launchers[@]}"; do
  page=$man1/$exe.1.gz
  if [ ! -e "$page" ]; then
    fail "manual page $page missing"
    continue
  fi
  text=$(man -l "$page" 2>man-$exe.err) || fail "man -l $page failed"
  [ -s man-$exe.err ] && fail "man -l $page complains: $(cat man-$exe.err)"
  [ $exe = zt55w31-desktop ] && continue  # the window's page, through a link
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "$exe(1) has no $section section"
  done
  grep -Eq "^ +$exe +- " <<<"$text" || fail "$exe(1): NAME does not name $exe"
  grep -q "$exe $version" <<<"$text" || fail "$exe(1) does not give version $version"
  grep -qF -e "$source_dir" -e "<executable_name>" <<<"$text" && fail "$exe(1) shows a build path or placeholder"
  grep -q '??' <<<"$text" && fail "$exe(1) has question marks where text was lost: $(grep -m1 '??' <<<"$text")"
  for option in $(QT_QPA_PLATFORM=offscreen "root/usr/bin/$exe" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$text" || fail "$exe(1) lacks $option, which --help names"
  done
done
cli_page=$(man -l $man1/zt55w31-cli.1.gz 2>/dev/null)
for line in "read" "watch \[--interval MS\]" "ports" "offsets" "offset set temperature" "address set NEW" "scan \[--from 1\]"             "raw HEX" "^       5      verification after a write failed"; do
  grep -q -- "$line" <<<"$cli_page" || fail "zt55w31-cli(1) lacks '$line'"
done

# The poller's service, when the companion has its poll command: a template unit taking the
# configuration's name, hardened, and clean to systemd-analyze with the unpacked executable.
if grep -q -- '--config' <(root/usr/bin/zt55w31-cli poll --help 2>/dev/null); then
  unit=root/lib/systemd/system/zt55w31-poll@.service
  if [ ! -f "$unit" ]; then
    fail "$unit missing"
  else
    for line in "ExecStart=/usr/bin/zt55w31-cli poll --config /etc/zt55w31/%i.toml" Restart=on-failure \
                DynamicUser=yes StateDirectory=zt55w31/%i ProtectSystem=strict ProtectHome=yes NoNewPrivileges=yes \
                SupplementaryGroups=dialout; do
      grep -qxF "$line" "$unit" || fail "the unit lacks $line"
    done
    grep -qE '^TimeoutStopSec=[0-9]+$' "$unit" || fail "the unit states no TimeoutStopSec"
    if command -v systemd-analyze >/dev/null; then
      sed -e "s|/usr/bin/|$scratch/root/usr/bin/|" "$unit" >"$scratch/zt55w31-poll@check.service"
      out=$(MANPATH=$scratch/root/usr/share/man systemd-analyze verify "$scratch/zt55w31-poll@check.service" 2>&1) ||
        fail "systemd-analyze verify: $out"
      [ -z "$out" ] || fail "systemd-analyze verify: $out"
    fi
  fi
fi

# Debian's own checker: no errors and no warnings. Informational tags are
# listed in docs/install.md.
if ! command -v lintian >/dev/null; then
  fail "lintian not installed (package lintian)"
else
  for d in "${packages[@]}"; do
    if ! lintian --fail-on error,warning --tag-display-limit 0 "$d" >lintian.log 2>&1; then
      cat lintian.log
      fail "lintian reports errors or warnings for $d"
    fi
  done
fi

root/usr/bin/zt55w31-sim --help >/dev/null 2>&1 || fail "zt55w31-sim --help failed"
if [ "$window" != ON ]; then
  if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed for $headless"
    exit 1
  fi
  echo "ok: $headless"
  exit 0
fi

export QT_QPA_PLATFORM=offscreen
out=$(root/usr/bin/zt55w31 --version 2>/dev/null)
[ "$out" = "zt55w31 $version" ] || fail "zt55w31 --version printed '$out'"

# The launcher starts the installed window with its settings in the user's
# configuration directory: XDG_CONFIG_HOME when set, else ~/.config. The window
# runs until killed, so timeout's 124 is the good outcome.
for xdg in set unset; do
  home=$scratch/home-$xdg
  mkdir -p "$home"
  if [ $xdg = set ]; then
    want=$scratch/xdg/zt55w31
    env HOME="$home" XDG_CONFIG_HOME="$scratch/xdg" timeout 3 root/usr/bin/zt55w31-desktop >window-$xdg.log 2>&1
  else
    want=$home/.config/zt55w31
    env -u XDG_CONFIG_HOME HOME="$home" timeout 3 root/usr/bin/zt55w31-desktop >window-$xdg.log 2>&1
  fi
  rc=$?
  [ $rc -eq 124 ] || { cat window-$xdg.log; fail "window from the launcher (XDG_CONFIG_HOME $xdg) exited $rc"; }
  [ -d "$want" ] || fail "settings directory $want not created (XDG_CONFIG_HOME $xdg)"
done

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed for $deb and $headless"
  exit 1
fi
echo "ok: $deb $headless"
