#!/usr/bin/env bash
# The README's quick start on a machine that has nothing installed: a
# pristine Debian 12 root (debootstrap's minbase with git, ca-certificates
# and make, nothing else), a clone of this repository's HEAD in it, then
# `make run` (the sample's records must come out) and `make test`, as root
# inside the root; before them, in another copy, `make deb` without any
# test package and the package installed with apt. The copies get the
# machine's name server and local certificate authorities, nothing else
# of it.
#
#   scripts/fresh-check.sh          (make fresh-check; needs root)
#
# The pristine root is made once per machine and kept as a tarball in
# FRESH_CACHE (default /var/tmp/de4-fresh-check), with the .deb files apt
# downloaded into it: every check unpacks an untouched copy, so nothing an
# earlier check installed is there. The mirror is the machine's own, from
# its apt sources. The check mounts /proc, a /dev of its own (a tmpfs with
# the usual device nodes, a devpts instance, /dev/shm) inside the copy,
# unmounts them and removes the copy at the end; nothing on the machine
# itself changes but FRESH_CACHE (and debootstrap, installed if missing).
#
#   FRESH_STEPS   other commands to run in one copy instead (make tsan, say)
#   FRESH_KEEP=1  leaves the copy in place after a failure, for a look inside
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${FRESH_CACHE:-/var/tmp/de4-fresh-check}
suite=bookworm
say() { echo "fresh-check: $*" >&2; }

if [ "$(id -u)" -ne 0 ]; then
  say "needs root (debootstrap, chroot and mounts)"
  exit 1
fi
command -v debootstrap >/dev/null || "$here/scripts/ensure-deps.sh" --only debootstrap
if [ -n "$(git -C "$here" status --porcelain --untracked-files=no)" ]; then
  say "the work tree has uncommitted changes: the check clones HEAD, without them"
fi

# The machine's own Debian mirror (and its security mirror, if it has one),
# from one-line .list entries or deb822 .sources stanzas.
mirror_for() {
  local want=$1
  {
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk -v want="$want" '$1 == "deb" {
        uri = ""; hit = 0
        for (i = 2; i <= NF; i++) {
          if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; continue }
          if (uri == "") uri = $i; else if ($i == want) hit = 1
        }
        if (hit) print uri }'
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk -v want="$want" '
        function flush() {
          if (deb && on && hit && uri != "") print uri
          deb = 0; on = 1; hit = 0; uri = ""
        }
        BEGIN { flush() }
        /^[ \t]*$/ { flush(); next }
        tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
        tolower($1) == "enabled:" { on = tolower($2) != "no" }
        tolower($1) == "uris:" { uri = $2 }
        tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == want) hit = 1 }
        END { flush() }'
  } | head -n 1
}
mirror=$(mirror_for "$suite")
security=$(mirror_for "$suite-security")
if [ -z "$mirror" ]; then
  say "no Debian $suite mirror in /etc/apt/sources.list or /etc/apt/sources.list.d"
  exit 1
fi

mkdir -p "$cache/archives/partial"
pristine=$cache/$suite-minbase.tar
if [ ! -f "$pristine" ]; then
  say "making the pristine root from $mirror"
  boot=$(mktemp -d "$cache/boot.XXXXXX")
  if ! debootstrap --variant=minbase --include=git,ca-certificates,make \
      "$suite" "$boot/root" "$mirror" >"$boot/log" 2>&1; then
    tail -n 20 "$boot/log" >&2
    rm -rf --one-file-system "$boot"
    exit 1
  fi
  {
    echo "deb $mirror $suite main"
    echo "deb $mirror $suite-updates main"
    [ -z "$security" ] || echo "deb $security $suite-security main"
  } >"$boot/root/etc/apt/sources.list"
  rm -rf "$boot/root/var/cache/apt/archives"/*.deb
  tar -C "$boot/root" -cf "$boot/root.tar" .
  mv "$boot/root.tar" "$pristine"
  rm -rf --one-file-system "$boot"
fi

work=$(mktemp -d "$cache/run.XXXXXX")
root=
mounted=()
# Unmounts the copy in $root and removes it (kept after a failure with
# FRESH_KEEP=1). Whatever the steps left running inside (a server of a
# failed test run) holds the mounts: it goes first.
drop_root() {
  local status=$1 p i
  [ -n "$root" ] || return 0
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ]; then
      kill -9 "${p#/proc/}" 2>/dev/null || true
    fi
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  mounted=()
  if grep -q " $root/" /proc/self/mounts; then
    say "could not unmount everything below $root: left in place"
    return 1
  elif [ "$status" -ne 0 ] && [ "${FRESH_KEEP:-0}" = 1 ]; then
    say "the root is kept in $root"
    return 0
  fi
  rm -rf --one-file-system "$root"
  root=
}
cleanup() {
  local status=$?
  drop_root "$status" || exit 1
  # The logs go with the copies, unless a copy is kept.
  [ -n "$root" ] || rm -rf --one-file-system "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mount_in() { # TYPE OPTIONS PATH
  mkdir -p "$3"
  mount -t "$1" -o "$2" "$1" "$3"
  mounted+=("$3")
}

# An untouched copy of the pristine root in $work/NAME, with a clone of
# HEAD in /src/de4filter and a /proc and /dev of its own.
new_root() {
  root=$work/$1
  mkdir "$root"
  tar -C "$root" -xpf "$pristine"
  # The machine's own network settings: its name server and the local
  # certificate authorities it trusts (a proxy's, where TLS goes through
  # one), which npm needs to reach its registry.
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
    cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
    chroot "$root" update-ca-certificates >/dev/null 2>&1
  fi
  git clone -q "$here" "$root/src/de4filter"
  mount_in proc nosuid,nodev,noexec "$root/proc"
  mount_in tmpfs mode=755,nosuid "$root/dev"
  local node name major minor
  for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    IFS=: read -r name major minor <<<"$node"
    mknod -m 666 "$root/dev/$name" c "$major" "$minor"
  done
  mount_in devpts newinstance,ptmxmode=0666,mode=620,gid=5 "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  mount_in tmpfs mode=1777,nosuid,nodev "$root/dev/shm"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mkdir -p "$root/var/cache/apt/archives"
  mount --bind "$cache/archives" "$root/var/cache/apt/archives"
  mounted+=("$root/var/cache/apt/archives")
}
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "cd /src/de4filter && $1"
}

say "$(git -C "$here" log -1 --format='%h %s'), in pristine $suite roots"
start=$SECONDS
sample=examples/customers/CUSTOMER.DBD
if [ -n "${FRESH_STEPS:-}" ]; then
  new_root steps
  say "$FRESH_STEPS"
  in_root "$FRESH_STEPS"
else
  # The package, built with the build's packages alone, installed as the
  # README says, and used.
  new_root package
  say "make deb, then apt install the package"
  in_root 'make deb' >"$work/deb.log" 2>&1 || { cat "$work/deb.log"; exit 1; }
  for p in libgtest-dev libbenchmark-dev postgresql python3-pandas; do
    if in_root "dpkg-query -W -f='\${Status}' $p 2>/dev/null" | grep -q 'install ok installed'; then
      say "make deb installed $p, a test package"
      exit 1
    fi
  done
  in_root 'apt-get install -y -qq ./build-package/package/de4_*.deb' >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; exit 1; }
  in_root "test -s /usr/share/doc/de4/copyright && cd /tmp && de4 export -q /src/de4filter/$sample" >"$work/installed.out" ||
    { say "the installed package does not convert the sample"; exit 1; }
  drop_root 0
  say "the package installs and converts the sample ($((SECONDS - start)) s)"

  new_root quick-start
  say "make run"
  in_root 'make run' | tee "$work/run.out"
  # make run's output ends with the sample, converted: all of its records.
  in_root "build-run/bin/de4 export $sample" >"$work/expected"
  records=$(in_root "build-run/bin/de4 export -f jsonl $sample | wc -l")
  if [ "$records" -ne 37 ] ||
      ! tail -n "$(wc -l <"$work/expected")" "$work/run.out" | cmp -s - "$work/expected"; then
    say "make run did not convert the sample's 37 records"
    exit 1
  fi
  cmp -s "$work/installed.out" "$work/expected" || { say "the package converts the sample otherwise"; exit 1; }
  say "make run converted the sample ($((SECONDS - start)) s); make test"
  in_root 'make test'
fi
say "passed in $((SECONDS - start)) s"
