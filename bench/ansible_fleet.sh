#!/usr/bin/env bash
# The Ansible collection against a simulated fleet: facts of 100 printers in
# one printer_facts task, and a check-mode run of 1,000 printers through
# printer_firmware with hosts_file, timed against `qvlnk update --plan` on
# the same fleet. Results go into bench/README.md.
#
#   bench/ansible_fleet.sh [BUILD_DIR] [RUNS]     (default build/default, 3)
#
# The fleet is one qvprinter-sim process on 127.92.0.1 and up, ended when the
# script ends; ansible-playbook runs with connection local.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/default}" && pwd)
runs=${2:-3}
bin=$build/bin
for p in qvlnk qvprinter-sim mkfirmware; do
  [ -x "$bin/$p" ] || { echo "ansible_fleet: $bin/$p is not built" >&2; exit 2; }
done
command -v ansible-playbook >/dev/null || { echo "ansible_fleet: ansible-playbook is not installed" >&2; exit 2; }
export QVLNK_LOOPBACK_ONLY=1 QVLNK_WAIT_SCALE=${QVLNK_WAIT_SCALE:-1}

work=$(mktemp -d /tmp/qvlnk-ansible-bench-XXXXXX)
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/mkfirmware" mot --id 0x20 --kind M --version-id 0x42 --version "3.10 ESC/POS" --printer QV-SIM \
  --identity --data 0x200000:65536:250 "$work/main.mot"
"$bin/qvprinter-sim" --fleet 1000 --net 127.92.0.1 --set version_id=0x41 --set "main_version=3.00 ESC/POS" \
  >"$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 200); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
python3 - "$work" <<'PY'
import ipaddress, sys
work = sys.argv[1]
first = ipaddress.ip_address("127.92.0.1")
with open(work + "/hosts1000", "w") as f:
    for i in range(1000):
        f.write("tcp://%s site=s%d\n" % (first + i, i % 10))
PY
head -n 100 "$work/hosts1000" >"$work/hosts100"

mkdir -p "$work/collections/ansible_collections/qvlnk"
ln -s "$here/ansible" "$work/collections/ansible_collections/qvlnk/printers"
export ANSIBLE_COLLECTIONS_PATH=$work/collections ANSIBLE_HOME=$work/home ANSIBLE_LOCAL_TEMP=$work/tmp \
  ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 PATH=$bin:$PATH
echo "localhost ansible_connection=local" >"$work/inventory"
cat >"$work/facts.yml" <<YML
- hosts: all
  gather_facts: false
  tasks:
    - qvlnk.printers.printer_facts: {hosts_file: $work/hosts100, jobs: 64}
YML
cat >"$work/plan.yml" <<YML
- hosts: all
  gather_facts: false
  tasks:
    - qvlnk.printers.printer_firmware: {hosts_file: $work/hosts1000, files: [$work/main.mot], jobs: 256}
YML

now() { date +%s.%N; }
timed() {  # timed LABEL COMMAND...: the median of RUNS wall times
  local t=()
  for ((r = 0; r < runs; r++)); do
    local a b
    a=$(now); "${@:2}" >"$work/out" 2>&1 || { cat "$work/out" >&2; exit 1; }; b=$(now)
    t+=("$(echo "$b - $a" | bc)")
  done
  printf '%s\n' "${t[@]}" | sort -n | awk -v l="$1" '{v[NR]=$1} END {printf "%-44s median %.2f s (min %.2f, max %.2f, %d runs)\n", l, v[int((NR+1)/2)], v[1], v[NR], NR}'
}
timed "facts of 100 printers (printer_facts)" ansible-playbook -i "$work/inventory" "$work/facts.yml"
timed "qvlnk update --plan, 1,000 printers" "$bin/qvlnk" update --hosts "$work/hosts1000" --plan --jobs 256 --json "$work/main.mot"
timed "check mode, 1,000 printers (printer_firmware)" ansible-playbook -i "$work/inventory" "$work/plan.yml" --check
