# shellcheck shell=bash
# Wine settings for running the Windows build; sourced by scripts/wine-run and by scripts that
# run tests under Wine (zu_wine_prefix, zu_wine_server_up, zu_wine_server_down).
# The prefix lives in the build folder so test runs never touch the user's ~/.wine.

zu_wine_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX=${ZU_WINEPREFIX:-$zu_wine_root/build-windows/wineprefix}
export WINEARCH=win64
export WINEDEBUG=${ZU_WINEDEBUG:--all}
# There is no network for the Mono and Gecko installers, a build has no business writing
# menu entries into the user's home, and a program that aborts (a death test) must end
# instead of waiting in the crash debugger.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"

# Debian's wine64 package keeps its loader out of PATH; the wine package adds wrappers there.
zu_wine=""
zu_wineserver=""
for c in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  if [ -n "$c" ] && [ -x "$c" ]; then zu_wine=$c; break; fi
done
for c in /usr/lib/wine/wineserver64 "$(command -v wineserver || true)"; do
  if [ -n "$c" ] && [ -x "$c" ]; then zu_wineserver=$c; break; fi
done

# Creates the prefix once (12 to 16 s). Concurrent callers (ctest -j) wait on a lock.
zu_wine_prefix() {
  if [ -z "$zu_wine" ] || [ -z "$zu_wineserver" ]; then
    echo "wine64 is not installed (apt-get install wine64)" >&2
    return 1
  fi
  [ -f "$WINEPREFIX/.zu-ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  local fd
  exec {fd}>"$WINEPREFIX.lock"
  flock "$fd"
  if [ ! -f "$WINEPREFIX/.zu-ready" ]; then
    # wineboot reports the missing 32-bit loader and the new prefix on stderr; both are expected.
    if ! "$zu_wine" wineboot -i >"$WINEPREFIX.log" 2>&1; then
      cat "$WINEPREFIX.log" >&2
      exec {fd}>&-
      return 1
    fi
    # The registry reaches the disk when the server ends; a prefix cut short stays unmarked.
    "$zu_wineserver" -w
    touch "$WINEPREFIX/.zu-ready"
  fi
  exec {fd}>&-
}

# Keeps the server and Wine's service processes up between programs: a start then costs about
# 0.1 s instead of 2 s. The server ends by itself ZU_WINESERVER_LINGER seconds (default 60)
# after the last program.
zu_wine_server_up() {
  # Exit status 2 means a server for this prefix is already running.
  local rc=0
  "$zu_wineserver" -p"${ZU_WINESERVER_LINGER:-60}" </dev/null >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 2 ] && return 0
  [ "$rc" -eq 0 ] || return "$rc"
  # Wine's services start with the first program and keep its standard streams for as long
  # as they run, so whoever reads that program's output would wait a minute for its end:
  # start them here, with none.
  "$zu_wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
}

zu_wine_server_down() {
  "$zu_wineserver" -k 2>/dev/null || true
}
