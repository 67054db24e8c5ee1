#!/usr/bin/env bash
# `cmake --install` into a staging directory (DESTDIR), then checks what landed: the programs run
# and tell their version, the example configuration is one the server accepts as it is, the unit
# names the installed paths and keeps its sandbox, and a second install keeps an edited
# configuration. A second staging with another --prefix puts everything below that prefix.
#
#   tests/programs/install-check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "install-check: $*" >&2; exit 1; }

# The unit and the configuration name absolute paths, those of the prefix installed to.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
etc="$prefix/etc"
[ "$prefix" = /usr ] && etc=/etc
bin="$prefix/bin"
config="$etc/rewards/rewards-server.json"
unit="$stage$prefix/lib/systemd/system/rewards-server.service"

DESTDIR="$stage" cmake --install "$build" >/dev/null
for f in "$bin/rewards-server" "$bin/rewards-app" "$config" "$etc/rewards/rewards-server.example.json" \
         "$prefix/lib/systemd/system/rewards-server.service" "$prefix/lib/sysusers.d/rewards.conf" \
         "$prefix/share/doc/rewards-server/operations.md" "$prefix/share/applications/rewards-app.desktop" \
         "$prefix/share/icons/hicolor/scalable/apps/rewards-app.svg"; do
  [ -e "$stage$f" ] || fail "missing $f"
done

for program in rewards-server rewards-app; do
  "$stage$bin/$program" --version | grep -Eq "^$program [0-9]+\.[0-9]+\.[0-9]+ \(revision ([0-9a-f]{12}(-modified)?|unknown)\)$" ||
    fail "$program --version: $("$stage$bin/$program" --version)"
done

# The example names every setting, and the server accepts it as it is (only the data directory
# differs here), and neither file names a retired setting.
unset=$("$stage$bin/rewards-server" --config "$stage$etc/rewards/rewards-server.example.json" --check-config |
        python3 -c 'import json, sys; print(" ".join(json.load(sys.stdin)["leftAtDefault"]))')
[ -z "$unset" ] || fail "the example configuration lacks: $unset"
for f in "$stage$config" "$stage$etc/rewards/rewards-server.example.json"; do
  ignored=$("$stage$bin/rewards-server" --config "$f" --check-config |
            python3 -c 'import json, sys; print(" ".join(json.load(sys.stdin)["ignored"]))')
  [ -z "$ignored" ] || fail "$f names retired settings: $ignored"
done
data="$stage/data"
"$stage$bin/rewards-server" --config "$stage$etc/rewards/rewards-server.example.json" --data-dir "$data" \
  admin remote-values check-env >/dev/null || fail "the example configuration is refused"

# Cashouts are decided on the server's ledger: neither installed configuration may turn that off.
python3 -c 'import json, sys; sys.exit(any(json.load(open(f)).get("cashout", {}).get("onLedger", True) is not True
                                         for f in sys.argv[1:]))' \
  "$stage$config" "$stage$etc/rewards/rewards-server.example.json" ||
  fail "the installed configuration decides cashouts on claimed figures (cashout.onLedger off)"

grep -q "^ExecStart=$bin/rewards-server --config $config " "$unit" ||
  fail "the unit does not start the installed program with the installed configuration"
for line in "User=rewards" "NoNewPrivileges=yes" "ProtectSystem=strict" "PrivateTmp=yes" \
            "ReadWritePaths=/var/lib/rewards" "StateDirectory=rewards"; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done
# systemd's own reading of the unit, where it is installed: a misspelt or misplaced setting fails.
if command -v systemd-analyze >/dev/null; then
  problems=$(systemd-analyze verify "$unit" 2>&1 | grep -Ei "unknown|invalid|failed to parse|ignoring" || true)
  [ -z "$problems" ] || fail "systemd refuses parts of the unit: $problems"
fi

# Manual pages, where help2man made them: each names its program's options.
if grep -q '^REWARDS_MAN_PAGES:BOOL=ON' "$build/CMakeCache.txt"; then
  for program in rewards-server rewards-app; do
    page="$stage$prefix/share/man/man1/$program.1.gz"
    [ -e "$page" ] || fail "missing the manual page $page"
    gzip -dc "$page" | grep -q 'data\\-dir' || fail "$page does not list the options"
  done
fi

# Another prefix at install time: nothing lands outside it, and the unit names its paths.
other=$(mktemp -d)
trap 'rm -rf "$stage" "$other"' EXIT
DESTDIR="$other" cmake --install "$build" --prefix /opt/rewards >/dev/null
outside=$(cd "$other" && find . -type f -not -path './opt/rewards/*')
[ -z "$outside" ] || fail "an install with --prefix /opt/rewards put files outside it: $outside"
grep -q "^ExecStart=/opt/rewards/bin/rewards-server --config /opt/rewards/etc/rewards/rewards-server.json " \
  "$other/opt/rewards/lib/systemd/system/rewards-server.service" ||
  fail "the unit installed with --prefix /opt/rewards does not name its paths"

echo '{"log": {"level": "warn"}}' >"$stage$config"
DESTDIR="$stage" cmake --install "$build" >/dev/null
grep -q '"warn"' "$stage$config" || fail "a second install replaced the configuration"
echo "install-check: ok"
