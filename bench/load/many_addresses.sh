# Sourced by bench/load/run: the many-address attacks (bench/load/many_addresses.py) on a
# fresh tessaro with its own caps per address and on brimvall beside it, and their bars:
# the normal user answered within 1 s every time (a request of his that timed out or was
# refused misses the bar, however fast the others were; slow headers: median under
# 200 ms; the 60 non-readers from 60 addresses, each with one request as a user has, go
# in turn with him), tessaro's peak under 1 GiB and under 400 MB 15 s after the 60
# non-readers left (the attacks run one after another in one process). Then one address's
# 64 trickling connections and that address's own user (bench/load/one_address.py) on
# tessaro, brimvall's plain port and its TLS port: at least 9 of his 10 requests answered.
# Sets many_status.
sed -i '/^MaxConnectionsPerAddress=1000\r$/d; /^MaxRequestsPerAddress=1000\r$/d' "$work/Tessaro.ini"
start_tessaro
[ -x "$brimvall_program" ] || { echo "bench/load: build brimvall first ($brimvall_program)" >&2; exit 1; }
[ -n "$brimvall_port" ] || brimvall_port=$(free_port)
brimvall_ssl_port=$(free_port)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$work/brimvall-key.pem" -out "$work/brimvall-cert.pem" 2>/dev/null
printf '[PORTS]\r\nPort=%s\r\nSSLPort=%s\r\nCertFile=brimvall-cert.pem\r\nKeyFile=brimvall-key.pem\r\n' \
  "$brimvall_port" "$brimvall_ssl_port" > "$work/port.ini"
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

# One address's trickling connections and that address's own user, one program after another.
own_missed=0
for target in "tessaro $port /saldo/entrum.css" "brimvall $brimvall_port /webforms.js" \
  "brimvall-tls $brimvall_ssl_port /webforms.js --tls $work/brimvall-cert.pem"; do
  read -r name target_port path tls <<<"$target"
  line=$(cd "$root/bench/load" && /usr/bin/python3 one_address.py --port "$target_port" --path "$path" $tls) ||
    own_missed=$((own_missed + 1))
  echo "attack=own-address-trickle-64 program=$name $line"
done
echo "one address's trickling clients' bar (its own user answered 9 of 10 or better): $([ "$own_missed" -eq 0 ] && echo ok || echo "$own_missed missed")"
[ "$own_missed" -eq 0 ] || many_status=1
