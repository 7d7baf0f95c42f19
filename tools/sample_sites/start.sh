# Sourced (bash) by every script that runs the sample sites or another
# server of ours that prints its address as its first line.

# await_address PID OUT PREFIX: waits, while the server PID runs and at
# most 30 s, for the first line of OUT to be "PREFIX http://127.0.0.1:PORT/".
# Sets server_url (http://127.0.0.1:PORT/) and server_port; returns 1, both
# empty, when no such line came.
await_address() {
  local pid=$1 out=$2 prefix=$3 line= stat
  server_url= server_port=
  for _ in $(seq 1 300); do
    line=$(head -n 1 "$out" 2>/dev/null || true)
    [[ $line == "$prefix http://127.0.0.1:"*/ ]] && break
    # Ended (gone, or a zombie not yet waited for): no line will come.
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || break
    stat=${stat##*) }
    [ "${stat%% *}" != Z ] || break
    sleep 0.1
  done
  [[ $line == "$prefix http://127.0.0.1:"*/ ]] || return 1
  server_url=${line#"$prefix" }
  server_port=${server_url#http://127.0.0.1:}
  server_port=${server_port%/}
}

# start_sample_sites SITES OUT LOG: the sample sites (the program SITES) on
# a free port of 127.0.0.1, their first line into OUT and their request log
# into LOG; sets sites_pid, then sites_url and sites_port once they answer.
# Returns 1 when they did not start (LOG says why). Variables set for the
# call (VELDRUN_CLOCK=... start_sample_sites ...) and its redirections
# reach the server.
start_sample_sites() {
  sites_url= sites_port=
  "$1" 0 >"$2" 2>"$3" &
  sites_pid=$!
  await_address "$sites_pid" "$2" "sample sites on" || return 1
  sites_url=$server_url sites_port=$server_port
}
