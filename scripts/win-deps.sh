#!/usr/bin/env bash
# Builds the static MinGW-w64 libraries the Windows executables link against, from Debian's
# bookworm source packages, into a cache outside the work tree. Each library lands in its own
# prefix named after its source version and this recipe's revision; a prefix that is complete
# (has its .done stamp) is reused as it is.
#
# Usage: scripts/win-deps.sh CACHE_DIR OUTPUT_CMAKE_FILE
# Writes OUTPUT_CMAKE_FILE, a CMake script that sets WIN_DEPS_PREFIXES to the prefixes used.
set -euo pipefail

script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
recipe=r1
host=x86_64-w64-mingw32
jobs=$(nproc)
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib


source_version() {
  apt-get source --print-uris -qq "$1/bookworm" |
    sed -n "s/^'[^']*' $1_\(.*\)\.dsc .*/\1/p" | head -n 1
}

# Fetches and unpacks a source package (with Debian's patches applied) into $work/src.
unpack_source() {
  local name=$1 work=$2
  rm -rf "$work" && mkdir -p "$work/dl"
  (cd "$work/dl" && apt-get source -qq "$name/bookworm" >/dev/null 2>&1) ||
    { echo "win-deps: could not fetch the source package $name/bookworm" >&2; return 1; }
  local dir
  dir=$(find "$work/dl" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  mv "$dir" "$work/src"
  rm -rf "$work/dl"
}

build_openssl() {
  local src=$1 prefix=$2
  cd "$src"
  ./Configure mingw64 --cross-compile-prefix= --prefix="$prefix" --libdir=lib \
    no-shared no-tests no-engine no-module
  make -j"$jobs" build_libs
  make install_dev
}

build_curl() {
  local src=$1 prefix=$2 openssl_prefix=$3
  cd "$src"
  [ -x configure ] || autoreconf -fi
  LIBS="-lws2_32 -lcrypt32 -lbcrypt" ./configure --host=$host --prefix="$prefix" \
    --with-openssl="$openssl_prefix" --disable-shared --enable-static --disable-ldap \
    --without-libpsl --without-zlib --without-brotli --without-zstd --without-nghttp2 \
    --without-libidn2 --disable-manual --disable-docs
  make -j"$jobs" -C lib
  make -C lib install
  make -C include install
}

build_bzip2() {
  local src=$1 prefix=$2
  cd "$src"
  local o=()
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    $CC -O2 -D_FILE_OFFSET_BITS=64 -c $f.c -o $f.o
    o+=($f.o)
  done
  mkdir -p "$prefix/lib" "$prefix/include"
  $AR rcs "$prefix/lib/libbz2.a" "${o[@]}"
  cp bzlib.h "$prefix/include/"
}

build_pugixml() {
  local src=$1 prefix=$2
  cd "$src"
  $CXX -O2 -std=c++17 -c src/pugixml.cpp -o pugixml.o
  mkdir -p "$prefix/lib" "$prefix/include"
  $AR rcs "$prefix/lib/libpugixml.a" pugixml.o
  cp src/pugixml.hpp src/pugiconfig.hpp "$prefix/include/"
}

# The library's C files compiled and archived, as bzip2's: its own Makefile targets the host.
# Only single-threaded compression and decompression are needed, and the assembly decoder is
# written for ELF targets, so it is left out.
build_libzstd() {
  local src=$1 prefix=$2
  cd "$src/lib"
  local o=() f
  for f in common/*.c compress/*.c decompress/*.c; do
    $CC -O2 -DZSTD_DISABLE_ASM -DXXH_NAMESPACE=ZSTD_ -c "$f" -o "${f//\//_}.o"
    o+=("${f//\//_}.o")
  done
  mkdir -p "$prefix/lib" "$prefix/include"
  $AR rcs "$prefix/lib/libzstd.a" "${o[@]}"
  cp zstd.h zstd_errors.h zdict.h "$prefix/include/"
}

build_libpng() {
  local src=$1 prefix=$2
  cd "$src"
  CPPFLAGS="-I/usr/$host/include" LDFLAGS="-L/usr/$host/lib" \
    ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static
  make -j"$jobs" libpng16.la
  make install-libLTLIBRARIES install-pkgincludeHEADERS install-nodist_pkgincludeHEADERS
  # The unversioned names most build systems look for.
  ln -sf libpng16/png.h "$prefix/include/png.h"
  ln -sf libpng16/pngconf.h "$prefix/include/pngconf.h"
  ln -sf libpng16/pnglibconf.h "$prefix/include/pnglibconf.h"
  ln -sf libpng16.a "$prefix/lib/libpng.a"
}

build_googletest() {
  local src=$1 prefix=$2 toolchain=$3
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
  cmake --build "$src/_build" -j"$jobs"
  cmake --install "$src/_build"
}

# build_one NAME PREFIX WORK [ARGS...]: fetches and builds one library. Runs in a process of its
# own (see below), so that errexit holds in every step of the builder.
build_one() {
  local name=$1 prefix=$2 work=$3
  shift 3
  if [ "$name" = googletest ]; then
    rm -rf "$work" && mkdir -p "$work" && cp -r /usr/src/googletest "$work/src"
  else
    unpack_source "$name" "$work"
  fi
  local builder=build_$name
  [ "$name" = libpng1.6 ] && builder=build_libpng
  "$builder" "$work/src" "$prefix" "$@"
}

# ensure NAME VERSION [ARGS...]: builds into the cache unless it is there.
ensure() {
  local name=$1 version=$2
  shift 2
  local prefix=$cache/$name-$version-$recipe
  prefixes+=("$prefix")
  [ -f "$prefix/.done" ] && return 0
  echo "win-deps: building $name $version (log: $log_dir/$name.log)"
  rm -rf "$prefix"
  local work=$cache/work/$name
  local start=$SECONDS
  if ! bash "$script" --one "$name" "$prefix" "$work" "$@" >"$log_dir/$name.log" 2>&1; then
    echo "win-deps: building $name failed; the last lines of $log_dir/$name.log:" >&2
    tail -n 30 "$log_dir/$name.log" >&2
    exit 1
  fi
  touch "$prefix/.done"
  rm -rf "$work"
  echo "win-deps: $name built in $((SECONDS - start)) s"
}

if [ "${1:-}" = --one ]; then
  shift
  build_one "$@"
  exit 0
fi

cache=$1
out_cmake=$2
mkdir -p "$cache"
log_dir=$cache/logs
mkdir -p "$log_dir"
# One build at a time per cache: a second checkout waits here instead of building over the first.
exec 8>"$cache/.lock"
flock 8

toolchain=$(dirname "$script")/../cmake/toolchain-mingw-w64-x86_64.cmake
prefixes=()

openssl_version=$(source_version openssl)
curl_version=$(source_version curl)
bzip2_version=$(source_version bzip2)
pugixml_version=$(source_version pugixml)
libpng_version=$(source_version libpng1.6)
zstd_version=$(source_version libzstd)
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
for v in openssl_version curl_version bzip2_version pugixml_version libpng_version zstd_version; do
  [ -n "${!v}" ] || { echo "win-deps: apt knows no bookworm source for ${v%_version}" \
    "(is there a deb-src entry?)" >&2; exit 1; }
done

openssl_prefix=$cache/openssl-$openssl_version-$recipe
ensure openssl "$openssl_version"
ensure curl "$curl_version" "$openssl_prefix"
ensure bzip2 "$bzip2_version"
ensure pugixml "$pugixml_version"
ensure libpng1.6 "$libpng_version"
ensure libzstd "$zstd_version"
ensure googletest "$gtest_version" "$toolchain"

{
  echo "# Written by scripts/win-deps.sh: the static MinGW-w64 libraries of this machine's cache."
  printf 'set(WIN_DEPS_PREFIXES\n'
  printf '  "%s"\n' "${prefixes[@]}"
  printf ')\n'
} >"$out_cmake.tmp"
mv "$out_cmake.tmp" "$out_cmake"
