#!/usr/bin/env bash
# Runs the administrator's guide's integration example (docs/admin.md) (scripts/rnf-integration) against a fresh demo server on a free loopback
# port, after generating a pending day, and checks what the operators' methods then answer: the lamps, the
# documents, the job status; and who may use the interface.
#   readmeintegration.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=${1:?bin dir}
source_dir=${2:?source dir}
readme=$source_dir/docs/admin.md
dir=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$dir/example.sh" ] && { echo "--- script"; cat "$dir/example.sh"; }; exit 1; }

"$bin/rnf-server" init --db "sqlite:$dir/rnf.db" --demo --demo-password 'choose-one' >/dev/null
: >"$dir/out"  # there before the server opens it: the wait below reads it at once
"$bin/rnf-server" --db "sqlite:$dir/rnf.db" --listen 127.0.0.1:0 >"$dir/out" 2>"$dir/log" &
server_pid=$!
port=
for _ in $(seq 1 150); do
  port=$(sed -n 's/^escutando em 127\.0\.0\.1:\([0-9]\+\)$/\1/p' "$dir/out" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "rnf-server did not start: $(cat "$dir/log")"
base=http://127.0.0.1:$port

# The operator's login and rpc function of the guide, on this port.
eval "$(sed -n '/^TOKEN=\$(curl/,/; echo; }$/p' "$readme" | sed "s/127\.0\.0\.1:8211/127.0.0.1:$port/g")"
P1=$(date -d '-5 days' +%F)
rpc setGeraRNFSAP "[\"T\",\"DEMO\",\"$P1\",\"$P1\"]" | grep -q '"result"' || fail "the pending day did not generate"
# The version the client holds goes back as a JSON string.
search() { rpc getResumoRNF "[\"T\",\"DEMO\",\"$P1\",\"$P1\",\"\",\"\",$1]"; }
before=$(search '""')
version=$(printf '%s' "$before" | jq -c '.result.out[1]')
[ "$(printf '%s' "$before" | jq -r '[.result.value[1].rows[][20]] | unique | join(",")')" = P ] || fail "not all pending"
[ "$(search "$version" | jq -c '.result | has("value"), .value')" = "$(printf 'true\nnull')" ] ||
  fail "an unchanged search was read again"

# The example as written, with this build's server, this database and this port.
sed -n '/<!-- integration example/,/<!-- end of integration example/p' "$readme" | sed '1,2d;$d' | sed '$d' |
  sed "s#build/bin/rnf-server#$bin/rnf-server#g; s#sqlite:rnf.db#sqlite:$dir/rnf.db#g;
       s#scripts/rnf-integration#$source_dir/scripts/rnf-integration#g" >"$dir/example.sh"
(cd "$dir" && RNF_SERVER=$base bash -e "$dir/example.sh" >"$dir/answers") || fail "the example failed: $(cat "$dir/answers")"

pending=$(printf '%s' "$before" | jq -r '.result.value[1].rows[][0]')
pending_one=$(printf '%s\n' $pending | head -n 1)
for seq in $pending; do
  [ -f "$dir/$seq.json" ] || fail "$seq was not taken"
done
for file in "$dir"/*.json; do
  [ "$(jq -r '.IDSTATUS' "$file")" = P ] || fail "$file: not taken while pending"
  [ "$(jq '.notes | length' "$file")" -gt 0 ] && [ "$(jq '.notes[0].items[0].taxes | length' "$file")" -gt 0 ] ||
    fail "$file: not whole"
done

# The operators' next search: the day's RNF imported (yellow), and the first one taken processed (green)
# with the documents of its first note.
after=$(search "$version")
[ "$(printf '%s' "$after" | jq -c '.result.value | type')" = '"array"' ] ||
  fail "the search said unchanged over changed headers: $(printf '%s' "$after" | head -c 300)"
[ "$(printf '%s' "$after" | jq -r '[.result.value[1].rows[][20]] | unique | join(",")')" = I ] || fail "not imported"
first=$(cd "$dir" && ls *.json | LC_ALL=C sort | head -n 1 | sed 's/\.json$//')
day=$(jq -r '.DTA_RNF[0:10]' "$dir/$first.json")
processed=$(rpc getResumoRNF "[\"${first%%-*}\",\"DEMO\",\"$day\",\"$day\",\"\",\"\"]")
[ "$(printf '%s' "$processed" | jq -r '.result.value[1].rows[0][20]')" = R ] || fail "$first not processed"
documents=$(printf '%s' "$processed" | jq -r '.result.value[2].rows[] | select(.[1] == 1) | .[7] + "/" + .[8]')
[ "$documents" = 4900000001/5100000001 ] || fail "documents of $first note 1: $documents"
job() { rpc getStatusJob '[]' | jq -r '.result.value.rows[0][0]'; }
[ "$(job)" = SUCCEEDED ] || fail "the job run is not what getStatusJob answers"

# A failed run turns the status; the same request again changes nothing and answers the same.
export RNF_KEY=$(sed -n 's/^export RNF_KEY=\$(\(.*\))$/\1/p' "$dir/example.sh" | sed 's/sap-job/sap-job-2/' | bash)
integration=$source_dir/scripts/rnf-integration
run1=$(RNF_SERVER=$base "$integration" job-run FAILED 2026-12-18T10:00:00 2026-12-18T10:01:00 'SAP "fora" do ar')
run2=$(RNF_SERVER=$base "$integration" job-run FAILED 2026-12-18T10:00:00 2026-12-18T10:01:00 'SAP "fora" do ar')
[ "$run1" = "$run2" ] || fail "a repeated run answered otherwise: $run1 / $run2"
[ "$(job)" = FAILED ] || fail "the failed run is not what getStatusJob answers"
# The run in full, as the job bar's tooltip asks for it (an operator's session; a key is refused there).
last_run() {
  curl -s -H "Authorization: Bearer $1" "$base/rpc/SDX35000.rdmIntegracaoSAP" \
    -d '{"jsonrpc":"2.0","id":1,"method":"getUltimaExecucaoJob","params":[]}'
}
[ "$(last_run "$TOKEN" | jq -c '[.result.value.fields[].name], .result.value.rows, .result.out')" = \
  "$(printf '%s\n' '["STATUS","DTINICIO","DTFIM","DSMENSAGEM"]' \
      '[["FAILED","2026-12-18T10:00:00","2026-12-18T10:01:00","SAP \"fora\" do ar"]]' '[]')" ] ||
  fail "the last run in full: $(last_run "$TOKEN")"
last_run "$RNF_KEY" | grep -q '"code":-32001' || fail "a key opened the operators' module"
again=$(RNF_SERVER=$base "$integration" imported "$first" 2000-01-01 2>&1) && fail "imported twice: $again"
printf '%s' "$again" | grep -q 'já foi importada' || fail "no clear refusal: $again"

# Real answers, checked against server/integration/openapi.yaml (skipped, visibly, without node and npm).
mkdir "$dir/samples"
sample() {  # OPERATION KEY URL [CURL ARGS...]: the answer saved as OPERATION.STATUS.json
  local body=$dir/samples/body code
  code=$(curl -s --compressed -o "$body" -w '%{http_code}' -H "Authorization: Bearer $2" "$3" "${@:4}")
  mv "$body" "$dir/samples/$1.$code.json"
}
key=$(sed -n 's/^export RNF_KEY=\$(\(.*\))$/\1/p' "$dir/example.sh" | sed 's/sap-job/sap-job-3/' | bash)
sample listRnf "$key" "$base/integration/v1/rnf?status=I&limit=3"
sample listRnf "$key" "$base/integration/v1/rnf?status=X"
sample listRnf "$TOKEN" "$base/integration/v1/rnf?status=I"
sample getRnf "$key" "$base/integration/v1/rnf/$first"
sample getRnf "$key" "$base/integration/v1/rnf/0001-99999999"
sample markImported "$key" "$base/integration/v1/rnf/$pending_one/imported" -d "{\"at\":\"$(date +%F)\"}"
sample markImported "$key" "$base/integration/v1/rnf/$first/imported" -d '{"at":"2000-01-01"}'
sample markProcessed "$key" "$base/integration/v1/rnf/$pending_one/processed" \
  -d '{"at":"2026-12-18T10:00:00","notes":[{"NUM_SEQ_CORPO":99999,"NUM_DOC_CONT":"1","NUM_DOC_FISC":"2"}]}'
sample markProcessed "$key" "$base/integration/v1/rnf/$first/processed" -d '{"at":"2000-01-01T00:00:00"}'
sample recordJobRun "$key" "$base/integration/v1/job-runs" -d '{"status":"SUCCEEDED","started":"2026-12-18T11:00:00"}'
sample recordJobRun "$key" "$base/integration/v1/job-runs" -d '{"status":"SUCCEEDED"}'
for expected in listRnf.200 listRnf.400 listRnf.401 getRnf.200 getRnf.404 markImported.200 markImported.409 \
                markProcessed.422 markProcessed.409 recordJobRun.200 recordJobRun.400; do
  [ -f "$dir/samples/$expected.json" ] || fail "no $expected answer: $(ls "$dir/samples")"
done
checked=0
"$source_dir/tests/server/integration/openapi/run.sh" "$source_dir/server/integration/openapi.yaml" "$dir/samples" ||
  checked=$?
case $checked in
  0) ;;
  77) echo "(the answers were not checked against the OpenAPI description)" ;;
  *) fail "answers that the OpenAPI description does not allow" ;;
esac
# Two keys at once on a new pending RNF: one change, the same answer to both.
G1=$(date -d '-1 days' +%F)
rpc setGeraRNFSAP "[\"0001\",\"DEMO\",\"$G1\",\"$G1\"]" | grep -q '"result"' || fail "yesterday did not generate"
fresh=$(RNF_SERVER=$base "$integration" pending | tail -n 1)
callers=()
for who in 1 2; do
  [ "$who" = 1 ] && credential=$key || credential=$RNF_KEY
  curl -s -o "$dir/at-once-$who" -w '%{http_code}\n' -H "Authorization: Bearer $credential" \
    "$base/integration/v1/rnf/$fresh/imported" -d "{\"at\":\"$G1\"}" >>"$dir/codes" &
  callers+=($!)
done
wait "${callers[@]}"
[ "$(sort -u "$dir/codes")" = 200 ] || fail "two keys at once: $(cat "$dir/codes")"
[ "$(cat "$dir"/at-once-* | sort -u | wc -l)" = 1 ] || fail "two keys at once got different answers"
changes=$(sqlite3 "$dir/rnf.db" "SELECT COUNT(*) FROM INTEGRACAO_AUDITORIA WHERE NUM_SEQ_HEADER = '$fresh'")
[ "$changes" = 1 ] || fail "two keys at once made $changes changes"

# Who may use what: an operator's token opens no integration, a key no method, a revoked key nothing.
status() { curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $1" "$2" "${@:3}"; }
[ "$(status "$TOKEN" "$base/integration/v1/rnf?status=P")" = 401 ] || fail "an operator's token opened the interface"
[ "$(status "$RNF_KEY" "$base/rpc/SDX35000.rdmGeracaoRNF" -d '{"jsonrpc":"2.0","id":1,"method":"getStatusJob","params":[]}')" = 401 ] ||
  fail "a key opened the module's methods"
[ "$(status "$RNF_KEY" "$base/integration/v1/rnf?status=R&limit=1")" = 200 ] || fail "the key does not open the interface"
"$bin/rnf-server" integration-key revoke sap-job-2 --db "sqlite:$dir/rnf.db" >/dev/null
[ "$(status "$RNF_KEY" "$base/integration/v1/rnf?status=R&limit=1")" = 401 ] || fail "a revoked key still opens"
"$bin/rnf-server" integration-key list --db "sqlite:$dir/rnf.db" | grep -q '^sap-job-2 .*revogada' || fail "list"
grep -q 'operator=chave:sap-job ' "$dir/log" || fail "the log does not name the key"
grep -q "$RNF_KEY" "$dir/log" && fail "the log holds a key"
# Keys refused from one address are counted as logins are: after a few, the address waits.
for attempt in 1 2 3 4 5; do
  code=$(status "not-a-key-$attempt" "$base/integration/v1/rnf?status=P" -D "$dir/headers")
  [ "$code" = 429 ] && break
  [ "$code" = 401 ] || fail "a wrong key: $code"
done
[ "$code" = 429 ] || fail "wrong keys are not held back"
grep -qi '^retry-after: [0-9]' "$dir/headers" || fail "no Retry-After while held back"
# The commands' wrong uses say so and change nothing.
for wrong in "integration-key" "integration-key add" "integration-key list x" "integration-key drop x" \
             "export" "import-ack" "import-ack a b"; do
  code=0
  "$bin/rnf-server" $wrong --db "sqlite:$dir/rnf.db" >/dev/null 2>"$dir/err" || code=$?
  [ "$code" = 2 ] && grep -q -- '--help' "$dir/err" || fail "rnf-server $wrong: exit $code, $(cat "$dir/err")"
done
"$bin/rnf-server" integration-key add sap-job --db "sqlite:$dir/rnf.db" >/dev/null 2>"$dir/err" &&
  fail "a key name given twice"
grep -q 'já existe' "$dir/err" || fail "no clear refusal of a name given twice: $(cat "$dir/err")"
"$bin/rnf-server" --help | grep 'integration-key add NOME' >/dev/null || fail "--help does not name integration-key"
echo "the guide's integration example: ok"
