# Warnings are errors on our own code; dependencies are compiled by their own rules. Every target
# of ours calls this. -Wconversion means the same on both compilers: GCC's leaves conversions
# between signed and unsigned integers out, clang's takes them in unless told not to.
function(launcher_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wconversion -Wold-style-cast -Werror
    $<$<CXX_COMPILER_ID:Clang>:-Wno-sign-conversion>)
endfunction()
