#!/bin/bash
# Builds the .deb from this build tree with cpack, unpacks it into a scratch
# root and checks what a user would get: the executables, the menu entry, the
# icons, the control fields, and a window that starts from the menu launcher.
#
# usage: deb_package_test.sh CPACK_CONFIG SOURCE_DIR SCRATCH VERSION EXECUTABLE...
set -u

config=$1 source_dir=$2 scratch=$3 version=$4
shift 4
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
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}
dpkg-deb -x "$deb" root || { echo "FAIL: dpkg-deb -x $deb"; exit 1; }

for exe in "${executables[@]}" zt55w31-desktop; do
  [ -x "root/usr/bin/$exe" ] || fail "usr/bin/$exe missing or not executable"
done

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

export QT_QPA_PLATFORM=offscreen
out=$(root/usr/bin/zt55w31 --version 2>/dev/null)
[ "$out" = "zt55w31 $version" ] || fail "zt55w31 --version printed '$out'"
root/usr/bin/zt55w31-sim --help >/dev/null 2>&1 || fail "zt55w31-sim --help failed"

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
  echo "$failures check(s) failed for $deb"
  exit 1
fi
echo "ok: $deb"
