# The library's folders as layers. gk_layer(name below...) makes src/<name>
# an object library that may use the folders named after it and no other:
# every `#include "<folder>/..."` of its files is checked when the build is
# configured, and it links only those folders' libraries. src/README.md
# draws the map; tools/cli/README.md draws the tool's, whose folders are
# checked the same way (gk_tool_layer, tools/cli/CMakeLists.txt).
set(GK_LAYERS "")

# gk_check_includes(dir label allowed...): each `#include "<folder>/..."` of
# the files in dir names one of the allowed folders, else the configuration
# stops with the line that does not.
function(gk_check_includes dir label)
  file(GLOB files ${dir}/*.h ${dir}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" folder "${line}")
      if(NOT folder IN_LIST ARGN)
        file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
        list(JOIN ARGN ", " allowed)
        message(FATAL_ERROR "${shown}: ${line}: ${label} may use only ${allowed}")
      endif()
    endforeach()
  endforeach()
endfunction()

# What the library shares with its hosts: the stateless pieces that the tool
# uses too (the message forms, the output policy and output file, the list
# reader, the graph file reader, the PNG encoder, the hiding of URI secrets).
# Each folder's CMakeLists.txt adds its shared files here instead of to its
# layer. Compiled once: the shared library and the tool both take these
# objects, so that neither compiles a file of the other's by path. Nothing in
# them holds state of the process; what does (the last error) stays in the
# layers, the library's alone.
add_library(gk_support OBJECT)
target_include_directories(gk_support PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
target_compile_options(gk_support PRIVATE -Wall -Wextra -Wpedantic)
target_compile_definitions(gk_support PRIVATE GRAPH_KORVISH_BUILDING)
target_link_libraries(gk_support PUBLIC PkgConfig::PNG)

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
  gk_check_includes(${PROJECT_SOURCE_DIR}/src/${name} src/${name} ${name} ${ARGN})
  list(APPEND GK_LAYERS ${name})
endmacro()

# After the layers: a shared file may include only shared files' headers and
# headers that have no source of their own (constants, inline helpers), so
# that a host linking gk_support needs nothing of the layers.
function(gk_check_support)
  get_target_property(sources gk_support SOURCES)
  set(shared "")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${source})
    string(REGEX REPLACE "\\.cpp$" "" stem "${relative}")
    list(APPEND shared ${stem})
  endforeach()
  foreach(stem IN LISTS shared)
    foreach(file ${PROJECT_SOURCE_DIR}/src/${stem}.cpp ${PROJECT_SOURCE_DIR}/src/${stem}.h)
      if(NOT EXISTS ${file})
        continue()
      endif()
      file(STRINGS ${file} includes REGEX "^#include \"[a-z_]+/[a-z_]+\\.h\"")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"([a-z_]+/[a-z_]+)\\.h\".*" "\\1" included "${line}")
        if(included IN_LIST shared OR NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${included}.cpp)
          continue()
        endif()
        file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
        message(FATAL_ERROR "${shown}: ${line}: a file of gk_support may use only gk_support's "
                            "files and header-only ones, not src/${included}.cpp")
      endforeach()
    endforeach()
  endforeach()
endfunction()
