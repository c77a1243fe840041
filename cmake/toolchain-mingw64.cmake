# Cross build for 64-bit Windows (the MetaTrader 5 DLL) with Debian's MinGW-w64 x86_64.
#   deps=$(scripts/prepare-windows-deps.sh x86_64 | tail -n 1)
#   cmake -S . -B build/windows64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DQV_WINDOWS_DEPS=$deps
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QV_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MinGWToolchain.cmake)
