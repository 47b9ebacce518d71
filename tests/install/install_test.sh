#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and uses that installation,
# and only that, from a C and two C++ programs built through pkg-config (one
# with lentix/camera.hpp), a CMake project (the C program and the
# lentix/camera.hpp one) through find_package(LentixSDK) and a Python program
# that imports LentixSDK; each runs against a virtual board. Then checks the installed
# tree: the udev rule names exactly the library's supported boards, and the
# module entry is a link to the one library (a copy when the Python component
# is installed alone).
#
# Settings come from the environment (set by the test's CMakeLists.txt):
#   LENTIX_BUILD_DIR LENTIX_SOURCE_DIR LENTIX_CC LENTIX_CXX LENTIX_PKG_CONFIG
#   LENTIX_LAUNCHER LENTIX_USB_IDS LENTIX_PYTHON_DIR LENTIX_VERSION LENTIX_UMOCKDEV_PRELOAD
#   LENTIX_SONAME LENTIX_LIBRARY_FILE (the library's soname and real file name)
#   LENTIX_UDEV_RULES_DIR (as configured; a fixed directory outside the
#   prefix makes the test skip), LENTIX_RUN_PRELOAD (preloaded into the
#   programs only, not into compilers and cmake; the AddressSanitizer runtime
#   in that build).
set -u
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if [ -n "$LENTIX_UDEV_RULES_DIR" ]; then
    echo "skipped: LENTIX_UDEV_RULES_DIR=$LENTIX_UDEV_RULES_DIR would install outside the scratch prefix"
    exit 77
fi
case $LENTIX_PYTHON_DIR in
/*)
    echo "skipped: LENTIX_PYTHON_INSTALL_DIR=$LENTIX_PYTHON_DIR would install outside the scratch prefix"
    exit 77
    ;;
esac

scratch=$(mktemp -d)
scratch=$(realpath "$scratch")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
work=$scratch/work
mkdir -p "$work"

run_env=(env)
[ -n "$LENTIX_RUN_PRELOAD" ] && run_env+=("LD_PRELOAD=$LENTIX_RUN_PRELOAD")

# expect <what> <status> <output> <line>...: status 0 and every line present.
expect() {
    local what=$1 status=$2 out=$3
    shift 3
    [ "$status" -eq 0 ] || fail "$what: exit status $status"
    local line
    for line in "$@"; do
        grep -Fxq -- "$line" <<<"$out" || fail "$what: no line '$line'"
    done
    printf '%s\n' "--- $what" "$out"
}

# serial <hex>: the 16 serial bytes the virtual board reports for <hex>.
serial() { printf '%s%0*d' "$1" $((32 - ${#1})) 0; }

if ! cmake --install "$LENTIX_BUILD_DIR" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    fail "cmake --install into $prefix"
    exit 1
fi
libdir=$prefix/lib
# The real file; programs linked with -lLentixSDK load it by its soname.
library=$libdir/$LENTIX_LIBRARY_FILE
soname=$libdir/$LENTIX_SONAME

# --- the installed tree: the library file, its soname link, and the names
# that programs load (LentixSDK.so) and link (libLentixSDK.so, liblentix.so)
# it by, each a relative link to the soname's
if [ ! -f "$library" ] || [ -L "$library" ]; then fail "$library is not a file"; fi
[ "$(readlink "$soname")" = "$LENTIX_LIBRARY_FILE" ] || fail "$soname is not a link to $LENTIX_LIBRARY_FILE"
for name in LentixSDK.so libLentixSDK.so liblentix.so; do
    target=$(readlink "$libdir/$name")
    case $target in
    "" | /*) fail "$libdir/$name is not a relative link: [$target]" ;;
    *) [ "$(realpath "$libdir/$name")" = "$library" ] || fail "$libdir/$name -> $target is not $library" ;;
    esac
done
soname_recorded=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname_recorded" = "$LENTIX_SONAME" ] || fail "$library has the soname [$soname_recorded], not $LENTIX_SONAME"
module=$prefix/$LENTIX_PYTHON_DIR/LentixSDK.so
link=$(readlink "$module")
case $link in
"") fail "$module is not a link" ;;
/*) fail "$module links to the absolute path $link" ;;
*) [ "$(realpath "$module")" = "$library" ] || fail "$module -> $link is not $library" ;;
esac

rules=("$prefix"/lib/udev/rules.d/*.rules)
if [ ${#rules[@]} -ne 1 ] || [ ! -f "${rules[0]}" ]; then
    fail "not one udev rule file in $prefix/lib/udev/rules.d: ${rules[*]}"
else
    rule_name=$(basename "${rules[0]}")
    [[ $rule_name < 73-seat-late.rules ]] || fail "$rule_name sorts after 73-seat-late.rules: uaccess would come too late"
    rule_lines=$(grep -Ev '^(#|[[:space:]]*$)' "${rules[0]}")
    rule_ids=$(sed -nE 's/^SUBSYSTEM=="usb", ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})", MODE="0660", GROUP="plugdev", TAG\+="uaccess"$/\1 \2/p' <<<"$rule_lines")
    [ "$(wc -l <<<"$rule_lines")" -eq "$(wc -l <<<"$rule_ids")" ] ||
        fail "$rule_name has lines that are not a board rule: $rule_lines"
    table_ids=$("$LENTIX_USB_IDS")
    [ "$(sort <<<"$rule_ids")" = "$(sort <<<"$table_ids")" ] ||
        fail "$rule_name names [$rule_ids], the library's table [$table_ids]"
fi

# --- C and C++ through pkg-config
pc() { PKG_CONFIG_PATH=$libdir/pkgconfig "$LENTIX_PKG_CONFIG" "$@" LentixSDK; }
[ "$(pc --variable=prefix)" = "$prefix" ] || fail "pkg-config prefix $(pc --variable=prefix), expected $prefix"
# shellcheck disable=SC2046 # pkg-config's flags are words
if "$LENTIX_CC" -Wall -Wextra -Werror $(pc --cflags) "$LENTIX_SOURCE_DIR/consumer.c" $(pc --libs) -o "$work/c_consumer"; then
    out=$(LD_LIBRARY_PATH=$libdir "${run_env[@]}" "$LENTIX_LAUNCHER" \
        --board kind=usb2,serial=4c583230494e5331,width=160,height=120,fps=120 -- "$work/c_consumer" 2>&1)
    expect "C program (pkg-config), USB 2.0 board" $? "$out" \
        "library $soname" "boards 1" "board 0 serial $(serial 4c583230494e5331)" \
        "open 0x0000 vid 0x52cb usbType 2" "frame 160x120 19200 bytes" "close 0x0000"
else
    fail "C program does not build with pkg-config's flags: $(pc --cflags) $(pc --libs)"
fi
# shellcheck disable=SC2046
if "$LENTIX_CXX" -std=c++17 -Wall -Wextra -Werror $(pc --cflags) "$LENTIX_SOURCE_DIR/consumer.cpp" $(pc --libs) \
    -o "$work/cxx_consumer"; then
    out=$(LD_LIBRARY_PATH=$libdir "${run_env[@]}" "$LENTIX_LAUNCHER" \
        --board kind=usb3,speed=super,serial=4c583330494e5332 -- "$work/cxx_consumer" 2>&1)
    expect "C++ program (pkg-config), USB 3 board" $? "$out" \
        "library $soname" "boards 1" "open 0x0000 vid 0x04b4 usbType 3" \
        "user data 0x0000 serial $(serial 4c583330494e5332)" "config 0x0000 160x120" "close 0x0000"
else
    fail "C++ program does not build with pkg-config's flags"
fi

# --- C++ through lentix/camera.hpp and pkg-config, with a common.h of the
# program's own on an include path given after pkg-config's flags
userinc=$work/userinc
mkdir -p "$userinc"
printf '#define USER_COMMON_H 1\n' >"$userinc/common.h"
camera_lines=("boards 2" "open usbType 2" "frame 160x120 19200 bytes" "in order yes"
    "closed USB_CAMERA_USB_CREATE_ERROR")
camera_boards=(--board kind=usb3,speed=super,serial=4c583330494e5336
    --board kind=usb2,serial=4c583230494e5337,width=160,height=120,fps=120)
# shellcheck disable=SC2046
if "$LENTIX_CXX" -std=c++17 -Wall -Wextra -Werror $(pc --cflags) -I"$userinc" \
    "$LENTIX_SOURCE_DIR/camera_consumer.cpp" $(pc --libs) -o "$work/camera_consumer"; then
    out=$(LD_LIBRARY_PATH=$libdir "${run_env[@]}" "$LENTIX_LAUNCHER" "${camera_boards[@]}" -- \
        "$work/camera_consumer" "$(serial 4c583230494e5337)" 2>&1)
    expect "C++ program with lentix/camera.hpp (pkg-config)" $? "$out" "${camera_lines[@]}"
else
    fail "C++ program with lentix/camera.hpp does not build with pkg-config's flags: $(pc --cflags)"
fi

# --- the lentix tool from <prefix>/bin: it finds the installed library by its
# run path, with no LD_LIBRARY_PATH
tool=$prefix/bin/lentix
if [ -x "$tool" ]; then
    out=$("${run_env[@]}" "$LENTIX_LAUNCHER" --board kind=usb2,serial=4c583230494e5335 -- "$tool" list 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "installed lentix list: exit status $status"
    grep -Eq "^0 +$(serial 4c583230494e5335) " <<<"$out" || fail "installed lentix list does not show the board"
    printf '%s\n' "--- installed lentix list" "$out"
    loaded=$(LD_TRACE_LOADED_OBJECTS=1 "$tool" | awk -v soname="$LENTIX_SONAME" '$1 == soname { print $3 }')
    [ "$(realpath "$loaded")" = "$library" ] || fail "installed lentix loads [$loaded], not $library"
else
    fail "$tool is not installed"
fi

# --- lentix serve from <prefix>/bin: the tool finds the package under its
# prefix without PYTHONPATH; the page's files are installed beside it
serve_dir=$prefix/$LENTIX_PYTHON_DIR/lentix/serve
for asset in index.html app.js app.css; do
    [ -f "$serve_dir/static/$asset" ] || fail "$serve_dir/static/$asset is not installed"
done
if [ -x "$tool" ]; then
    out=$(env -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
        "${run_env[@]}" "$tool" serve --help 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "installed lentix serve --help: exit status $status: $out"
    grep -q "^usage: lentix serve" <<<"$out" || fail "installed lentix serve --help shows no usage: $out"
fi

# --- a CMake project through find_package(LentixSDK <version>)
if cmake -S "$LENTIX_SOURCE_DIR/cmake_consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$LENTIX_CC" -DCMAKE_CXX_COMPILER="$LENTIX_CXX" -DLENTIX_VERSION="$LENTIX_VERSION" \
    -DLENTIX_USER_INCLUDE="$userinc" >"$work/cmake.log" 2>&1 &&
    cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1; then
    grep -Fq -- "LentixSDK package: $libdir/cmake/LentixSDK" "$work/cmake.log" ||
        fail "find_package(LentixSDK) did not take the package in $libdir/cmake/LentixSDK"
    out=$("${run_env[@]}" "$LENTIX_LAUNCHER" \
        --board kind=usb2-52cb,serial=4c583232494e5333,width=160,height=120,fps=120 -- "$work/cmake/cmake_consumer" 2>&1)
    expect "C program (CMake package), USB 2.0 board 0x52CB" $? "$out" \
        "library $soname" "boards 1" "board 0 serial $(serial 4c583232494e5333)" \
        "open 0x0000 vid 0x52cb usbType 2" "frame 160x120 19200 bytes" "close 0x0000"
    out=$("${run_env[@]}" "$LENTIX_LAUNCHER" "${camera_boards[@]}" -- \
        "$work/cmake/cmake_camera_consumer" "$(serial 4c583230494e5337)" 2>&1)
    expect "C++ program with lentix/camera.hpp (CMake package)" $? "$out" "${camera_lines[@]}"
else
    cat "$work/cmake.log"
    fail "CMake project with find_package(LentixSDK $LENTIX_VERSION) does not build"
fi

# --- Python: the module from the prefix, and the library through ctypes
out=$(PYTHONPATH=$prefix/$LENTIX_PYTHON_DIR PYTHONDONTWRITEBYTECODE=1 ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
    "${run_env[@]}" "$LENTIX_LAUNCHER" --board kind=usb3-03f2,speed=high,serial=4c583332494e5334 -- \
    /usr/bin/python3 "$LENTIX_SOURCE_DIR/consumer.py" "$libdir" 2>&1)
expect "Python program, USB 3 board 0x03F2 at high speed" $? "$out" \
    "module $module" "boards 1" "board 0 serial $(serial 4c583332494e5334)" \
    "open 0x0000 vid 0x04b4 usbType 4" "close 0x0000" "ctypes boards 1" "mapped 1"

# --- Python: the lentix package from the prefix, beside the module
out=$(PYTHONPATH=$prefix/$LENTIX_PYTHON_DIR:$LENTIX_SOURCE_DIR PYTHONDONTWRITEBYTECODE=1 \
    ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
    "${run_env[@]}" "$LENTIX_LAUNCHER" --board kind=usb2,serial=4c583232494e5335,width=160,height=120,fps=120 -- \
    /usr/bin/python3 "$LENTIX_SOURCE_DIR/package_consumer.py" 2>&1)
expect "Python package lentix, USB 2.0 board" $? "$out" \
    "package $prefix/$LENTIX_PYTHON_DIR/lentix" "version $LENTIX_VERSION" "frames 3 (120, 160)" "code USB_CAMERA_USB_TASK_ERROR" \
    "mapped 1"
for stub in "$prefix/$LENTIX_PYTHON_DIR/LentixSDK.pyi" "$prefix/$LENTIX_PYTHON_DIR/LentixEngine.pyi" \
    "$prefix/$LENTIX_PYTHON_DIR/lentix/py.typed"; do
    [ -f "$stub" ] || fail "not installed: $stub"
done

# --- the Python component alone: a copy of the library that imports
alone=$scratch/python-alone
if cmake --install "$LENTIX_BUILD_DIR" --prefix "$alone" --component python >"$work/alone.log" 2>&1; then
    entry=$alone/$LENTIX_PYTHON_DIR/LentixSDK.so
    if [ ! -f "$entry" ] || [ -L "$entry" ]; then fail "--component python: $entry is not a file"; fi
    [ "$LENTIX_PYTHON_DIR" = lib ] || { [ ! -e "$alone/lib/LentixSDK.so" ] && [ ! -e "$alone/lib/$LENTIX_LIBRARY_FILE" ]; } ||
        fail "--component python installed the C library too"
    out=$(PYTHONPATH=$alone/$LENTIX_PYTHON_DIR ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 "${run_env[@]}" \
        /usr/bin/python3 -c 'import LentixSDK; print("module", LentixSDK.__file__)' 2>&1)
    expect "Python component alone" $? "$out" "module $entry"
else
    cat "$work/alone.log"
    fail "cmake --install --component python"
fi

# --- GStreamer: lentixsrc from <prefix>/<libdir>/gstreamer-1.0, finding the
# installed library by its run path
plugin=$libdir/gstreamer-1.0/libgstlentix.so
if [ -f "$plugin" ]; then
    loaded=$(ldd "$plugin" | awk -v soname="$LENTIX_SONAME" '$1 == soname { print $3 }')
    [ "$(realpath "$loaded")" = "$library" ] || fail "the installed plugin loads [$loaded], not $library"
    out=$(GST_PLUGIN_PATH=$libdir/gstreamer-1.0 GST_REGISTRY=$work/gst-registry.bin GST_REGISTRY_FORK=no \
        ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 "${run_env[@]}" "$LENTIX_LAUNCHER" \
        --board kind=usb2,serial=4c583247494e5336,width=160,height=120,fps=120 -- \
        gst-launch-1.0 lentixsrc width=160 height=120 num-buffers=3 ! fakesink 2>&1)
    expect "GStreamer plugin, USB 2.0 board" $? "$out" 'Got EOS from element "pipeline0".'
elif command -v gst-launch-1.0 >/dev/null && [ -f "$LENTIX_BUILD_DIR/gst/libgstlentix.so" ]; then
    fail "the plugin is built but not installed in $libdir/gstreamer-1.0"
fi
# --- the virtual board from the prefix (component vboard): the installed
# launcher with its installed preload, and users' own tests in C and Python
# that make a testbed in their process
vlauncher=$prefix/bin/lentix-vboard
vpreload=$libdir/libvboard-preload.so
if [ -x "$vlauncher" ] && [ -f "$vpreload" ]; then
    out=$("${run_env[@]}" "$vlauncher" --board kind=usb2,serial=4c583230494e5338 -- "$tool" list 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "installed lentix-vboard: exit status $status"
    grep -Eq "^0 +$(serial 4c583230494e5338) " <<<"$out" || fail "installed lentix-vboard: the board is not listed"
    printf '%s\n' "--- installed lentix-vboard" "$out"
else
    fail "lentix-vboard or its preload is not installed"
fi
# The C test links the (possibly instrumented) libraries, which bring the
# sanitizer runtime with them; preloaded before umockdev's, that runtime and
# GLib's first type registration deadlock in gettext. The interpreter needs it
# preloaded.
in_process_preload=$vpreload:$LENTIX_UMOCKDEV_PRELOAD
python_preload=$in_process_preload
[ -n "$LENTIX_RUN_PRELOAD" ] && python_preload=$LENTIX_RUN_PRELOAD:$in_process_preload
vpc() { PKG_CONFIG_PATH=$libdir/pkgconfig "$LENTIX_PKG_CONFIG" "$@"; }
[ "$(vpc --variable=preload lentix-vboard)" = "$vpreload" ] || fail "lentix-vboard.pc: preload $(vpc --variable=preload lentix-vboard)"
# shellcheck disable=SC2046
if "$LENTIX_CC" -Wall -Wextra -Werror $(vpc --cflags lentix-vboard LentixSDK) "$LENTIX_SOURCE_DIR/vboard_consumer.c" \
    $(vpc --libs lentix-vboard LentixSDK) -o "$work/vboard_consumer"; then
    out=$(LD_LIBRARY_PATH=$libdir LD_PRELOAD=$in_process_preload "$work/vboard_consumer" 2>&1)
    expect "C test with the installed virtual board" $? "$out" "vboard boards 1" "library boards 1"
else
    fail "C test does not build with lentix-vboard.pc: $(vpc --cflags --libs lentix-vboard)"
fi
out=$(PYTHONPATH=$prefix/$LENTIX_PYTHON_DIR PYTHONDONTWRITEBYTECODE=1 ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
    LD_PRELOAD=$python_preload /usr/bin/python3 "$LENTIX_SOURCE_DIR/vboard_consumer.py" 2>&1)
expect "Python test with the installed virtual board" $? "$out" \
    "vboard module $prefix/$LENTIX_PYTHON_DIR/lentix_vboard.py" "library boards 1" \
    "serial $(serial 4c583330494e5337)"

[ "$failures" -eq 0 ]
