# Warnings are errors on our own code; dependencies are compiled by their own rules.
function(launcher_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
