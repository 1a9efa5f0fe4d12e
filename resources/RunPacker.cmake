# cmake -DEMULATOR=... -DPACKER=packer.exe -DARGUMENTS=file -DOUTPUT=out.pack -P RunPacker.cmake
# Runs packer with the NUMBER=PNG arguments listed one per line in ARGUMENTS.
file(STRINGS ${ARGUMENTS} images)
execute_process(COMMAND ${EMULATOR} ${PACKER} ${OUTPUT} ${images} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "packer failed (${result}) for ${ARGUMENTS}")
endif()
