# The resources of launcher.exe, made at build time: the string table from string_table.txt,
# the interface fonts from Debian's font packages, and the skin: make_skin.py draws the images,
# packer.exe (run under the cross-compiling emulator) packs them into the image pack (RCDATA 1)
# and the window description's pictures (RCDATA "TMAINFORM").
set(resources ${PROJECT_SOURCE_DIR}/resources)
set(generated ${CMAKE_BINARY_DIR}/resources)
file(MAKE_DIRECTORY ${generated})

set(LAUNCHER_DISPLAY_FONT /usr/share/fonts/opentype/quattrocento/Quattrocento-Regular.otf
    CACHE FILEPATH "Font file of the first language (family Quattrocento)")
set(LAUNCHER_ARABIC_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
    CACHE FILEPATH "Font file of the second language (family DejaVu Sans)")
foreach(font ${LAUNCHER_DISPLAY_FONT} ${LAUNCHER_ARABIC_FONT})
  if(NOT EXISTS ${font})
    message(FATAL_ERROR "${font} is missing: run ./dev setup (fonts-quattrocento, fonts-dejavu-core)")
  endif()
endforeach()

# The string table as resource script lines.
file(STRINGS ${resources}/string_table.txt string_lines ENCODING UTF-8)
set(string_table "STRINGTABLE\nBEGIN\n")
foreach(line IN LISTS string_lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  string(REGEX MATCH "^([0-9]+) (.*)$" matched "${line}")
  if(NOT matched)
    message(FATAL_ERROR "string_table.txt: a line is not \"IDENTIFIER TEXT\": ${line}")
  endif()
  string(REPLACE "\"" "\"\"" text "${CMAKE_MATCH_2}")
  string(APPEND string_table "  ${CMAKE_MATCH_1} \"${text}\"\n")
endforeach()
string(APPEND string_table "END\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${resources}/string_table.txt)

set(skin ${generated}/skin)
set(skin_script ${resources}/skin/make_skin.py)
add_custom_command(
  OUTPUT ${skin}/pack.args ${skin}/form.args
  COMMAND /usr/bin/python3 ${skin_script} ${skin}
  DEPENDS ${skin_script}
  COMMENT "Drawing the skin images"
  VERBATIM)
foreach(pack skin form)
  if(pack STREQUAL "skin")
    set(arguments ${skin}/pack.args)
  else()
    set(arguments ${skin}/form.args)
  endif()
  add_custom_command(
    OUTPUT ${generated}/${pack}.pack
    COMMAND ${CMAKE_COMMAND} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
            -DPACKER=$<TARGET_FILE:packer> -DARGUMENTS=${arguments}
            -DOUTPUT=${generated}/${pack}.pack -P ${resources}/RunPacker.cmake
    DEPENDS packer ${arguments} ${resources}/RunPacker.cmake
    COMMENT "Packing ${pack}.pack"
    VERBATIM)
endforeach()
add_custom_target(launcher_skin DEPENDS ${generated}/skin.pack ${generated}/form.pack)

set(LAUNCHER_SKIN_PACK ${generated}/skin.pack)
set(LAUNCHER_FORM_PACK ${generated}/form.pack)
set(LAUNCHER_RESOURCE_SCRIPT ${generated}/launcher.rc)
configure_file(${resources}/launcher.rc.in ${LAUNCHER_RESOURCE_SCRIPT} @ONLY)
set_source_files_properties(${LAUNCHER_RESOURCE_SCRIPT} PROPERTIES
  OBJECT_DEPENDS "${generated}/skin.pack;${generated}/form.pack;${resources}/launcher.manifest")
