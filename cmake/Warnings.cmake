# Warnings on and clean for our own targets: call qv_warnings(target).
function(qv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The fuzz build: clang's note on class/struct tags concerns the Microsoft C++ ABI only; the
    # Windows build uses MinGW's.
    target_compile_options(${target} PRIVATE -Wno-mismatched-tags)
  endif()
endfunction()
