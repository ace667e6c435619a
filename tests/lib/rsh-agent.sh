#!/bin/sh
# Remote launcher agent of the host bed, in place of ssh: OpenMPI runs it as
#   rsh-agent [OPTIONS] HOST COMMAND...
# and it runs COMMAND through the shell inside HOST's namespaces (network, UTS, mount, PID,
# root and working directory of the host's holder process), with HOST's own TMPDIR.
# The bed copies it to its directory with @BED@ replaced by that directory.
bed='@BED@'
while [ $# -gt 0 ]; do
  case $1 in
    -*) shift ;;
    *) break ;;
  esac
done
host=$1
shift
pid=$(cat "$bed/run/$host.pid" 2> /dev/null) || {
  echo "rsh-agent: no host $host in the bed $bed" >&2
  exit 255
}
exec nsenter -t "$pid" -n -u -m -p -r -w env TMPDIR="$bed/tmp/$host" /bin/sh -c "$*"
