#!/bin/sh
# Vesperlark @VERSION@: a self-installing archive.
#
#   sh vesperlark-@VERSION@.run [--silent] [--no-restart] [--current-user | --all-users]
#
# --current-user (the default) installs into ~/.local, --all-users into /usr/local (as root).
# The program goes to PREFIX/lib/vesperlark with its uninstaller beside it, a link to it to
# PREFIX/bin, and its menu entry, icons and metainfo to PREFIX/share. Without --no-restart the
# installed program is started afterwards when there is a display. On failure it says why in
# one sentence on standard error and exits with a code other than 0.
set -u
umask 022
version='@VERSION@'
app_id='@APP_ID@'
silent=0
restart=1
scope=current
say() { [ "$silent" = 1 ] || printf '%s\n' "$*"; }
fail() { printf 'Vesperlark %s could not be installed: %s\n' "$version" "$1" >&2; exit 1; }
for arg in "$@"; do
  case "$arg" in
    --silent) silent=1 ;;
    --no-restart) restart=0 ;;
    --current-user) scope=current ;;
    --all-users) scope=all ;;
    *) printf 'Unknown option %s: the options are --silent, --no-restart, --current-user and --all-users.\n' "$arg" >&2; exit 2 ;;
  esac
done

if [ "$scope" = all ]; then
  prefix=/usr/local
  if [ "$(id -u)" != 0 ]; then fail "installing for all users needs administrator rights (run it with sudo)."; fi
else
  [ -n "${HOME:-}" ] || fail "there is no home folder to install into."
  prefix="$HOME/.local"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vesperlark-install-XXXXXX") || fail "no temporary folder could be made."
trap 'rm -rf "$work"' EXIT
line=$(awk '/^__PAYLOAD_BELOW__$/ { print NR + 1; exit }' "$0")
[ -n "$line" ] || fail "the archive is damaged (its contents can't be found)."
tail -n +"$line" "$0" | tar -xzf - -C "$work" 2>/dev/null || fail "the archive is damaged."
[ -x "$work/vesperlark" ] || fail "the archive is damaged (it holds no program)."

home="$prefix/lib/vesperlark"
mkdir -p "$home" "$prefix/bin" || fail "$prefix can't be written."
list="$work/installed-files"
: > "$list"
# Each file goes in under a temporary name and is renamed over the old one, so that a running
# copy keeps its file and a half-copied file is never the program.
put() {  # source, target, mode
  mkdir -p "$(dirname "$2")" || fail "$(dirname "$2") can't be written."
  cp "$1" "$2.new-$$" 2>/dev/null || { rm -f "$2.new-$$"; fail "$(dirname "$2") can't be written (is the disk full?)."; }
  chmod "$3" "$2.new-$$" && mv -f "$2.new-$$" "$2" || fail "$2 can't be replaced."
  printf '%s\n' "$2" >> "$list"
}
put "$work/vesperlark" "$home/vesperlark" 755
ln -sfn "$home/vesperlark" "$prefix/bin/vesperlark" || fail "$prefix/bin can't be written."
printf '%s\n' "$prefix/bin/vesperlark" >> "$list"
desktop="$work/share/applications/$app_id.desktop"
sed "s|^Exec=.*|Exec=\"$home/vesperlark\"|" "$desktop" > "$desktop.fixed" && mv "$desktop.fixed" "$desktop" ||
  fail "the menu entry can't be prepared."
(cd "$work/share" && find . -type f) > "$work/share-files" || fail "the archive is damaged."
while read -r file; do
  put "$work/share/$file" "$prefix/share/${file#./}" 644
done < "$work/share-files"

# The uninstaller lies beside the program: the update looks for it to know this is an installed copy.
{
  printf '#!/bin/sh\n# Removes Vesperlark %s from %s.\n' "$version" "$prefix"
  printf 'set -u\n'
  while read -r file; do printf "rm -f '%s'\n" "$file"; done < "$list"
  printf "rm -f '%s/uninstall'\n" "$home"
  printf "rmdir '%s' 2>/dev/null\n" "$home"
  printf "command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q '%s/share/applications' 2>/dev/null\n" "$prefix"
  printf 'exit 0\n'
} > "$work/uninstall"
cp "$work/uninstall" "$home/uninstall.new-$$" && chmod 755 "$home/uninstall.new-$$" &&
  mv -f "$home/uninstall.new-$$" "$home/uninstall" || fail "the uninstaller can't be written."

if command -v update-desktop-database >/dev/null 2>&1; then update-desktop-database -q "$prefix/share/applications" 2>/dev/null; fi
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$prefix/share/icons/hicolor/index.theme" ]; then
  gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" 2>/dev/null
fi
say "Vesperlark $version is installed in $prefix: start it from the application menu, or with $prefix/bin/vesperlark."
say "To remove it, run $home/uninstall."
if [ "$restart" = 1 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  nohup "$home/vesperlark" </dev/null >/dev/null 2>&1 &
fi
exit 0
__PAYLOAD_BELOW__
