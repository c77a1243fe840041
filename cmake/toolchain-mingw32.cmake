# Cross build for 32-bit Windows (the MetaTrader 4 DLL) with Debian's MinGW-w64 i686.
#   deps=$(scripts/prepare-windows-deps.sh i686 | tail -n 1)
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake -DQV_WINDOWS_DEPS=$deps
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QV_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MinGWToolchain.cmake)
