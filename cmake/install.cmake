# Install rules: the libraries, the public headers, the CMake package `norvaxqmo`
# (find_package(norvaxqmo) gives norvax::qmo) and the pkg-config file norvaxqmo.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Every library norvax::qmo links, public or not: the archives are static, so a user
# links them all. A new library target of the client goes here and, when it needs a
# system package, its find_dependency() into norvaxqmoConfig.cmake.in.
set(NORVAX_INSTALLED_LIBRARIES norvax_qmo norvax_base norvax_middleware2 norvax_msgs
                               norvax_urdf_kdl)

foreach(lib ${NORVAX_INSTALLED_LIBRARIES})
  string(REGEX REPLACE "^norvax_" "" export_name ${lib})
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${export_name})
endforeach()

install(TARGETS ${NORVAX_INSTALLED_LIBRARIES} EXPORT norvaxqmoTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Public headers only: the wire messages and the DDS layer stay inside the archives.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/norvax ${PROJECT_SOURCE_DIR}/base/include/norvax
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(NORVAX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/norvaxqmo)
install(EXPORT norvaxqmoTargets NAMESPACE norvax:: DESTINATION ${NORVAX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/norvaxqmoConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/norvaxqmoConfig.cmake
                              INSTALL_DESTINATION ${NORVAX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/norvaxqmoConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/norvaxqmoConfig.cmake
              ${PROJECT_BINARY_DIR}/norvaxqmoConfigVersion.cmake
        DESTINATION ${NORVAX_CMAKE_DIR})

# pkg-config: fastrtps and fastcdr ship no .pc file on Debian, so they are named in Libs.
# The prefix is found from the file's own place, as `cmake --install --prefix` may move it.
set(NORVAX_PC_PREFIX "\${pcfiledir}")
string(REPLACE "/" ";" libdir_parts "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
foreach(part ${libdir_parts})
  string(APPEND NORVAX_PC_PREFIX "/..")
endforeach()
set(NORVAX_PC_LIBS "")
foreach(lib ${NORVAX_INSTALLED_LIBRARIES})
  string(APPEND NORVAX_PC_LIBS " -l${lib}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/norvaxqmo.pc.in ${PROJECT_BINARY_DIR}/norvaxqmo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/norvaxqmo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
