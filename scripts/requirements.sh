# What a run needs from the machine, in one place: sourced by setup.sh, setup-windows.sh and
# check-setup.sh, so that what is installed and what is checked can never drift apart.

# The Linux build, its tests, the fuzzers, the benchmarks and the demo.
linux_packages=(
  build-essential cmake pkg-config git python3
  librabbitmq-dev libssl-dev openssl libspdlog-dev libfmt-dev libpugixml-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  rabbitmq-server locales
  clang libclang-rt-14-dev
)
linux_tools=(cmake ctest c++ clang++ python3 openssl rabbitmq-server rabbitmqctl locale-gen)

# The Windows cross builds (32-bit for MetaTrader 4, 64-bit for MetaTrader 5) and their Wine tests (the
# i386 architecture must be added first), and zip/unzip for the release package. dpkg-dev gives
# `apt-get source` for the dependency prefixes; e2fsprogs gives chattr, which shuts terminal folders
# even to root for the log folder tests.
windows_packages=(
  g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev
  g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  cmake make dpkg-dev googletest libspdlog-dev libfmt-dev
  wine wine32:i386 wine64
  zip unzip e2fsprogs
)
windows_tools=(i686-w64-mingw32-g++-posix i686-w64-mingw32-gcc-posix i686-w64-mingw32-windres
  x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-windres
  wine wineserver zip unzip chattr)

# de_DE: a decimal separator of ",", so the tests show that renderings ignore the locale.
# ru_RU, ja_JP: Wine takes the ANSI code page (1251, 932) from the locale (LANG, LC_ALL) only when
# that locale exists; the Windows tests run under both.
test_locales=(de_DE.UTF-8 ru_RU.UTF-8 ja_JP.UTF-8)

package_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# Whether `locale -a` lists a locale; it spells "ru_RU.UTF-8" as "ru_RU.utf8".
locale_present() {
  local want
  want=$(printf '%s' "$1" | tr 'A-Z' 'a-z' | tr -d '-')
  locale -a 2>/dev/null | tr 'A-Z' 'a-z' | tr -d '-' | grep -qxF "$want"
}

# The one option of setup.sh and check-setup.sh: --windows adds the Windows builds' needs. Prints 1
# or 0; fails on anything else.
windows_option() {
  case "${1:-}" in
    "") echo 0 ;;
    --windows) echo 1 ;;
    *) return 1 ;;
  esac
}
