include(CMakePackageConfigHelpers)

install(TARGETS graph_korvish EXPORT graph_korvishTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(GK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/graph_korvish)
install(EXPORT graph_korvishTargets NAMESPACE graph_korvish::
  DESTINATION ${GK_CMAKE_DIR})
configure_package_config_file(cmake/graph_korvishConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/graph_korvishConfig.cmake
  INSTALL_DESTINATION ${GK_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/graph_korvishConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/graph_korvishConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/graph_korvishConfigVersion.cmake
  DESTINATION ${GK_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so that a copy installed
# with --prefix at install time works as well.
file(RELATIVE_PATH GK_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/graph_korvish.pc.in ${CMAKE_CURRENT_BINARY_DIR}/graph_korvish.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/graph_korvish.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The licence, where a packager looks for it.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
