# shellcheck shell=bash disable=SC2034 # the variables set here are the callers'
# Shared by armhf/cross-test and packaging/test-packages (sourced, not run):
# what a foreign Debian architecture needs on this machine, and Debian
# bookworm root file systems made with debootstrap.
#
#   cross_arch ARCH        sets cross_triplet, cross_qemu, cross_compiler,
#                          cross_toolchain and cross_root for armhf or arm64
#   make_cross_root        the root file system $cross_root of the cross build
#                          (GStreamer's -dev packages) and of its tests
#   install_host_packages PKG...   apt-get install what is missing (adds the
#                          architectures of PKG:ARCH names to dpkg first)
#   register_binfmt        qemu-user for $cross_qemu through binfmt_misc
#   make_root DIR ARCH PKG...      a bookworm root of ARCH in DIR with PKG,
#                          kept while the suite and package list are unchanged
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
}

# The -dev packages that the cross build of the project links against, for
# ARCH beside the host's (multiarch).
cross_dev_packages() {
  local arch=$1
  echo "libusb-1.0-0-dev:$arch liblua5.4-dev:$arch libpython3.11-dev:$arch" \
    "libumockdev0:$arch libglib2.0-dev:$arch libgtest-dev:$arch libjpeg-dev:$arch"
}

# The root file system of the architecture (cross_root): the cross build takes
# GStreamer's development files from it (LENTIX_GST_SYSROOT,
# cmake/LentixGstreamer.cmake; libgstreamer-plugins-base1.0-dev cannot be
# installed beside the host's), and armhf/cross-test runs the tests in it.
# One list for both, so that packaging/build-packages and armhf/cross-test
# keep the same root. The tests need what multiarch cannot put beside the
# host's either: python3 with pytest and numpy, umockdev's preload, ctest
# (cmake); lentix serve's API tests run there too (its browser tests do not:
# no Chromium under qemu); the GStreamer tests need
# the core elements (libgstreamer1.0-0) and appsink (gstreamer1.0-plugins-base).
cross_root_packages() {
  echo python3 python3-pytest python3-numpy python3-aiohttp python3-pil \
    libusb-1.0-0 liblua5.4-0 libpython3.11 libjpeg62-turbo umockdev libumockdev0 cmake \
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
}

install_host_packages() {
  local missing=() p arch
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  for p in "${missing[@]}"; do
    case $p in
      *:*)
        arch=${p#*:}
        dpkg --print-foreign-architectures | grep -qx "$arch" || as_root dpkg --add-architecture "$arch"
        ;;
    esac
  done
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

# make_root DIR ARCH PKG...: debootstrap's minimal bookworm of ARCH with PKG.
# A root made for the same suite and packages is kept; the marker keeps the
# format that the armhf roots have always had.
make_root() {
  local root=$1 arch=$2
  shift 2
  local wanted="$suite $*"
  if [ -f "$root/.lentix-root" ] && [ "$(cat "$root/.lentix-root")" = "$wanted" ]; then
    return
  fi
  echo "== debootstrap: $arch $suite root file system in $root =="
  as_root rm -rf "$root" "$root.new"
  mkdir -p "$(dirname "$root")"
  local include log
  include=$(IFS=,; echo "$*")
  log=$(mktemp)
  as_root debootstrap --arch="$arch" --variant=minbase ${include:+--include="$include"} \
    "$suite" "$root.new" "$mirror" >"$log" 2>&1 || {
    tail -20 "$log" >&2
    rm -f "$log"
    exit 1
  }
  rm -f "$log"
  as_root rm -rf "$root.new/var/cache/apt/archives"/*.deb
  echo "$wanted" | as_root tee "$root.new/.lentix-root" >/dev/null
  as_root mv "$root.new" "$root"
}
