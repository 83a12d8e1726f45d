#!/usr/bin/env bash
# Starts corvane on a free port with a fresh settings folder and a share, lets
# nmap's afp-ls script list it, once logged in as guest and once as a user
# with the "DHCAST128" method, and checks that the share's files appear in
# what nmap prints.
#
# usage: afp_ls.sh <path-to-corvane> <path-to-corvane-admin>
set -euo pipefail
export LC_ALL=C

check=afp_ls
source "$(dirname "$0")/common.sh"

[[ $# -eq 2 ]] || { echo "usage: $0 <path-to-corvane> <path-to-corvane-admin>" >&2; exit 2; }
corvane=$1
admin=$2
command -v nmap >/dev/null || fail "nmap is not installed"

make_work
mkdir -p "$work/Public/Reports"
chmod 755 "$work/Public" "$work/Public/Reports"
printf 'quarterly figures\n' > "$work/Public/figures.txt"
printf 'minutes\n' > "$work/Public/Reports/minutes.txt"
chmod 644 "$work/Public/figures.txt" "$work/Public/Reports/minutes.txt"

start_corvane "$corvane"

"$admin" share add "$work/Public" >/dev/null || fail "could not add the share"
"$admin" guest on >/dev/null || fail "could not switch guest access on"

# afp_ls [ARGS]: runs afp-ls with extra script arguments and prints its output.
afp_ls() {
  nmap -Pn -n -p "$port" --script +afp-ls "$@" 127.0.0.1 2>&1
}

# check_listing OUTPUT: the share and its entries are in it, without errors.
check_listing() {
  grep -q 'afp-ls' <<<"$1" || fail "nmap printed no afp-ls result"
  grep -qi 'error' <<<"$(sed -n '/afp-ls/,$p' <<<"$1")" && fail "the afp-ls script reported an error"
  grep -q 'Public' <<<"$1" || fail "the volume 'Public' is not listed"
  grep -q 'figures.txt' <<<"$1" || fail "the file 'figures.txt' is not listed"
  grep -q 'Reports' <<<"$1" || fail "the folder 'Reports' is not listed"
}

output=$(afp_ls) || { echo "$output"; fail "nmap exited with an error"; }
echo "$output"
check_listing "$output"

# A user's login with DHCAST128, guests refused. nmap's client drops leading
# zero bytes of the shared key and of the nonce, so about one login in 128
# fails on its side: one retry tells that apart from a real fault.
"$admin" guest off >/dev/null || fail "could not switch guest access off"
"$admin" user add mac --password 'm4c pass' --enabled >/dev/null || fail "could not add the account"
user_args=(--script-args 'afp.username=mac,afp.password=m4c pass')
for attempt in 1 2; do
  output=$(afp_ls "${user_args[@]}") || { echo "$output"; fail "nmap exited with an error"; }
  grep -q 'information retrieved as mac' <<<"$output" && break
  [[ $attempt -eq 2 ]] && { echo "$output"; fail "nmap could not log in with DHCAST128 (two attempts)"; }
  echo "afp_ls: DHCAST128 login attempt $attempt failed on nmap's side; retrying"
done
echo "$output"
check_listing "$output"

# A wrong password lists nothing.
output=$(afp_ls --script-args 'afp.username=mac,afp.password=wrong') || { echo "$output"; fail "nmap exited with an error"; }
grep -q 'figures.txt' <<<"$output" && { echo "$output"; fail "a wrong password listed the share"; }

stop_corvane
echo "afp_ls: OK"
