#!/bin/sh
# in_namespaces.sh PROGRAM [ARGS]: runs PROGRAM in user, mount and network namespaces of its own.
# The kernel makes no user namespace for a process in a chroot (as scripts/fresh-check.sh runs
# the suite) or where an administrator turned them off; there, and only there, this says why and
# exits 77, which the suite counts as skipped.
if ! why=$(unshare -rmn true 2>&1); then
  echo "skipped: no namespaces of its own for this process here (unshare -rmn: $why)"
  exit 77
fi
exec unshare -rmn "$@"
