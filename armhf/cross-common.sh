# shellcheck shell=bash disable=SC2034 # the variables set here are the callers'
# Shared by armhf/cross-test, packaging/build-packages, packaging/test-packages
# and packaging/shlibdeps-in-root (sourced, not run):
# what a foreign Debian architecture needs on this machine, and Debian
# bookworm root file systems made with debootstrap.
#
# A foreign architecture never enters this machine's own package set: the
# cross compiler is a package of this machine's architecture, and every
# library and header of the target comes from the target's root file system,
# which is the cross build's sysroot (cmake/toolchain-debian-cross.cmake),
# where its tests run and where dpkg-shlibdeps names the packages' dependencies.
#
#   cross_arch ARCH        sets cross_triplet, cross_qemu, cross_compiler,
#                          cross_toolchain, cross_root and cross_build for
#                          armhf or arm64
#   cross_host_packages    what this machine needs for a cross build (words)
#   make_cross_root        the root file system $cross_root of the cross build
#                          (the target's -dev packages) and of its tests
#   cross_configure DIR [CMAKE ARGS...]   configures the cross build tree DIR
#                          for the packages and the tests at once
#   quietly LOG LINES COMMAND...   COMMAND's output into LOG, its last LINES
#                          lines on stderr when it fails
#   install_host_packages PKG...   apt-get install what is missing
#   register_binfmt        qemu-user for $cross_qemu through binfmt_misc
#   make_root DIR ARCH PKG...      a bookworm root of ARCH in DIR with PKG,
#                          kept while the suite and package list are unchanged;
#                          a root of the same suite with fewer packages gets
#                          the missing ones installed into it
#   in_root ROOT COMMAND...        runs COMMAND inside the root ROOT (chroot, in
#                          a private mount namespace), with the project bound
#                          at the same path, in the current directory
#
# Needs $top (the project) set by the caller.
# shellcheck disable=SC2154 # top

suite=bookworm
mirror=${LENTIX_DEBIAN_MIRROR:-http://deb.debian.org/debian}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

cross_arch() {
  case $1 in
    armhf)
      cross_triplet=arm-linux-gnueabihf
      cross_qemu=qemu-arm
      ;;
    arm64)
      cross_triplet=aarch64-linux-gnu
      cross_qemu=qemu-aarch64
      ;;
    *)
      echo "unknown architecture '$1' (armhf or arm64)" >&2
      return 2
      ;;
  esac
  cross_compiler=g++-$cross_triplet
  cross_toolchain=$top/cmake/toolchain-$1.cmake
  case $1 in
    armhf) cross_root=${LENTIX_ARMHF_ROOT:-"$top/build-armhf-root"} ;;
    arm64) cross_root=${LENTIX_ARM64_ROOT:-"$top/build-arm64-root"} ;;
  esac
  cross_root_arch=$1
  # One build tree per architecture, for armhf/cross-test and
  # packaging/build-packages alike.
  cross_build=$top/build-$1
}

# This machine's packages for a cross build, all of its own architecture: the
# cross compiler, cmake and pkg-config (which reads the root's .pc files),
# qemu-user and debootstrap for the root file system.
cross_host_packages() {
  echo "$cross_compiler" cmake pkg-config qemu-user-static debootstrap
}

# The root file system of the architecture (cross_root), one list for the
# cross build, its tests and the packages, so that armhf/cross-test and
# packaging/build-packages keep the same root:
# - the sysroot of the cross build: the C library's and the C++ library's
#   development files, and the -dev packages of everything the project links
#   (libusb, Lua, Python, umockdev, GLib, GoogleTest, libjpeg, GStreamer);
# - the tests: python3 with pytest and numpy, umockdev's preload, ctest
#   (cmake); lentix serve's API tests run there too (its browser tests do not:
#   no Chromium under qemu); the GStreamer tests need the core elements
#   (libgstreamer1.0-0) and appsink (gstreamer1.0-plugins-base);
# - the packages: dpkg-shlibdeps (dpkg-dev) names the dependencies from the
#   root's own dpkg database.
cross_root_packages() {
  echo python3 python3-pytest python3-numpy python3-aiohttp python3-pil \
    libusb-1.0-0 liblua5.4-0 libpython3.11 libjpeg62-turbo umockdev libumockdev0 cmake \
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base \
    libc6-dev libstdc++-12-dev libusb-1.0-0-dev liblua5.4-dev libpython3.11-dev \
    libumockdev-dev libglib2.0-dev libgtest-dev libjpeg-dev dpkg-dev
}

# cross_configure DIR [ARGS...]: the cross build tree DIR configured with the
# Debian packages' settings (packaging/debian-build.cmake, the library in
# /usr/lib/<triplet>) and the toolchain file with the root as sysroot; the
# tests are built when ARGS turn them on (armhf/cross-test does; the packages
# then reuse that build). The configure output goes to DIR/configure.log.
cross_configure() {
  local dir=$1
  shift
  mkdir -p "$dir"
  quietly "$dir/configure.log" 40 cmake -C "$top/packaging/debian-build.cmake" -S "$top" -B "$dir" \
    -DCMAKE_TOOLCHAIN_FILE="$cross_toolchain" -DLENTIX_CROSS_SYSROOT="$cross_root" \
    -DCMAKE_INSTALL_LIBDIR="lib/$cross_triplet" "$@" || return 1
  # No compile or link command may name this machine's own multiarch
  # directories of the target (which multiarch -dev packages of earlier runs
  # may have filled): everything comes from the root. (The umockdev preload's
  # path in the programs is the one they see inside the root.)
  local leaks
  leaks=$(grep -rEl "(^| |-I|-L)/usr/(lib|include)/$cross_triplet(/| |\$)" "$dir" \
    --include=flags.make --include=link.txt || true)
  if [ -n "$leaks" ]; then
    printf '%s\n' "$dir: build commands name /usr/lib/$cross_triplet or /usr/include/$cross_triplet of this machine, not the root $cross_root:" "$leaks" >&2
    return 1
  fi
}

# quietly LOG LINES COMMAND...: COMMAND with its output in LOG; when it fails,
# LOG's last LINES lines on stderr and its status.
quietly() {
  local log=$1 lines=$2
  shift 2
  "$@" >"$log" 2>&1 || {
    local status=$?
    tail -n "$lines" "$log" >&2
    return $status
  }
}

install_host_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=900 "${missing[@]}"
}

# Foreign programs go to qemu-user. The F flag opens the interpreter when
# registered, so it also serves inside a root file system.
register_binfmt() {
  local misc=/proc/sys/fs/binfmt_misc
  [ -e "$misc/register" ] || as_root mount -t binfmt_misc binfmt_misc "$misc"
  [ -e "$misc/$cross_qemu" ] && return
  local conf=/usr/lib/binfmt.d/$cross_qemu.conf
  [ -r "$conf" ] || { echo "$conf is missing (qemu-user-static)" >&2; exit 1; }
  as_root sh -c "cat '$conf' > '$misc/register'"
}

# make_cross_root: make_root of cross_root with cross_root_packages (after
# cross_arch; needs debootstrap, and register_binfmt for its second stage).
make_cross_root() {
  # shellcheck disable=SC2046 # the list is words
  make_root "$cross_root" "$cross_root_arch" $(cross_root_packages)
}

# in_root ROOT COMMAND...: COMMAND inside ROOT as root, in the current
# directory, with the project bound at its own path, /dev, /proc and a fresh
# /tmp, in a private mount namespace (nothing stays mounted); a clean
# environment but for LANG.
in_root() {
  local root=$1
  shift
  as_root unshare --mount --propagation private /bin/sh -eu -c '
    root=$1 top=$2 dir=$3
    shift 3
    # /tmp first: a project that lies under /tmp is bound in on top of it.
    mount -t tmpfs tmpfs "$root/tmp"
    mkdir -p "$root$top"
    mount --bind "$top" "$root$top"
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    exec chroot "$root" /bin/sh -c "cd \"\$0\" && exec \"\$@\"" "$dir" \
      /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
  ' in-root "$root" "$top" "$(pwd)" "$@"
}

# grow_root ROOT PKG...: apt-get installs PKG into ROOT (with the host's
# resolver configuration for the download).
grow_root() {
  local root=$1
  shift
  echo "== $root: installing $* =="
  local log status=0
  log=$(mktemp)
  as_root cp /etc/resolv.conf "$root/etc/resolv.conf"
  (cd / && quietly "$log" 20 in_root "$root" sh -c 'DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" &&
      apt-get clean' grow-root "$@") || status=1
  rm -f "$log"
  [ $status -eq 0 ] || exit 1
}

# make_root DIR ARCH PKG...: debootstrap's minimal bookworm of ARCH with PKG.
# A root made for the same suite and packages is kept; a root of the same
# suite whose packages are all in PKG gets the others installed (a grown
# list costs minutes, not a new debootstrap). The marker keeps the format
# that the armhf roots have always had.
make_root() {
  local root=$1 arch=$2
  shift 2
  local wanted="$suite $*"
  if [ -f "$root/.lentix-root" ]; then
    local had=() extra=() p missing_old=false
    read -ra had <"$root/.lentix-root"
    [ "${had[*]}" = "$wanted" ] && return
    if [ "${had[0]:-}" = "$suite" ]; then
      for p in "${had[@]:1}"; do
        case " $* " in *" $p "*) ;; *) missing_old=true ;; esac
      done
      if ! $missing_old; then
        for p in "$@"; do
          case " ${had[*]:1} " in *" $p "*) ;; *) extra+=("$p") ;; esac
        done
        grow_root "$root" "${extra[@]}"
        echo "$wanted" | as_root tee "$root/.lentix-root" >/dev/null
        return
      fi
    fi
  fi
  echo "== debootstrap: $arch $suite root file system in $root =="
  as_root rm -rf "$root" "$root.new"
  mkdir -p "$(dirname "$root")"
  local include log status=0
  include=$(IFS=,; echo "$*")
  log=$(mktemp)
  quietly "$log" 20 as_root debootstrap --arch="$arch" --variant=minbase \
    ${include:+--include="$include"} "$suite" "$root.new" "$mirror" || status=1
  rm -f "$log"
  [ $status -eq 0 ] || exit 1
  as_root rm -rf "$root.new/var/cache/apt/archives"/*.deb
  echo "$wanted" | as_root tee "$root.new/.lentix-root" >/dev/null
  as_root mv "$root.new" "$root"
}
