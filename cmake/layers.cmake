# The library's folders as layers. gk_layer(name below...) makes src/<name>
# an object library that may use the folders named after it and no other:
# every `#include "<folder>/..."` of its files is checked when the build is
# configured, and it links only those folders' libraries. src/README.md
# draws the map.
set(GK_LAYERS "")

function(gk_check_includes name)
  file(GLOB files ${PROJECT_SOURCE_DIR}/src/${name}/*.h ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" folder "${line}")
      if(NOT folder IN_LIST ARGN)
        file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
        list(JOIN ARGN ", " allowed)
        message(FATAL_ERROR "${shown}: ${line}: src/${name} may use only ${allowed}")
      endif()
    endforeach()
  endforeach()
endfunction()

macro(gk_layer name)
  add_library(gk_${name} OBJECT)
  target_include_directories(gk_${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(gk_${name} PRIVATE -Wall -Wextra -Wpedantic)
  # The header's export macro: dllexport where that means something.
  target_compile_definitions(gk_${name} PRIVATE GRAPH_KORVISH_BUILDING)
  foreach(below ${ARGN})
    target_link_libraries(gk_${name} PUBLIC gk_${below})
  endforeach()
  add_subdirectory(src/${name})
  gk_check_includes(${name} ${name} ${ARGN})
  list(APPEND GK_LAYERS ${name})
endmacro()
