# Sourced by bench/load/run: the many-address attacks (bench/load/many_addresses.py) on a
# fresh tessaro with its own caps per address and on brimvall beside it, and their bars:
# the normal user answered within 1 s every time (a request of his that timed out or was
# refused misses the bar, however fast the others were; slow headers: median under
# 200 ms; the 60 non-readers from 60 addresses, each with one request as a user has, go
# in turn with him), tessaro's peak under 1 GiB and under 400 MB 15 s after the 60
# non-readers left (the attacks run one after another in one process). Sets many_status.
sed -i '/^MaxConnectionsPerAddress=1000\r$/d; /^MaxRequestsPerAddress=1000\r$/d' "$work/Tessaro.ini"
start_tessaro
[ -x "$brimvall_program" ] || { echo "bench/load: build brimvall first ($brimvall_program)" >&2; exit 1; }
[ -n "$brimvall_port" ] || brimvall_port=$(free_port)
printf '[PORTS]\r\nPort=%s\r\n' "$brimvall_port" > "$work/port.ini"
ln -sfn "$root/resources/webroot/saldo" "$work/saldo"
cp "$brimvall_program" "$work/brimvall"
(cd "$work" && ODBCSYSINI=$work ODBCINI=$work/odbc.ini BRIMVALL_EVENTLOG_FILE=$work/brimvall-events.txt \
  exec "$work/brimvall" >> "$work/brimvall.log" 2>&1) &
brimvall_pid=$!
for _ in $(seq 200); do
  curl -s -o /dev/null "http://127.0.0.1:$brimvall_port/webforms.js" && break
  sleep 0.05
done
many=$(/usr/bin/python3 "$root/bench/load/many_addresses.py" --tessaro "$port:$tessaro_pid" \
  --brimvall "$brimvall_port:$brimvall_pid" --hold "${flood_seconds:-$(( seconds < 30 ? seconds : 30 ))}") && many_status=0 ||
  many_status=1
echo "$many"
many_missed=$(awk '/^attack=/ {
    for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    if ($1 ~ /nonreading-60x1/) {
      if (v["peak_rss_mib"] + 0 >= 1024 || v["after_15s_mib"] + 0 >= 400) missed++
    } else if (v["normal_slowest_ms"] + 0 >= 1000 || v["normal_slowest_ms"] == "nan" || v["normal_failures"] + 0 > 0) missed++
    else if ($1 ~ /slowheaders/ && v["normal_median_ms"] + 0 >= 200) missed++
  } END { print missed + 0 }' <<<"$many")
echo "many-address attacks' bars (normal user under 1 s, slow headers' median under 200 ms; 60 non-readers: peak under 1024 MiB, under 400 MB 15 s after): $([ "$many_missed" -eq 0 ] && echo ok || echo "$many_missed missed")"
[ "$many_missed" -eq 0 ] || many_status=1
