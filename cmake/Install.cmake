# Installs the driver, the stand-in host libraries, the public headers, a
# pkg-config file and a CMake package configuration.
include(CMakePackageConfigHelpers)
set(QORPNG_INSTALL_TARGETS qorpng qorplatform devodadu)
foreach(t dudired qorlocz wininet)
  if(TARGET ${t})
    list(APPEND QORPNG_INSTALL_TARGETS ${t})
  endif()
endforeach()
install(TARGETS ${QORPNG_INSTALL_TARGETS} EXPORT qorpngTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/qorpng/qorpng.h host/qort.h host/ramio.h
  hostlibs/dudired/dudired.h host/qorl.h platform/atom.h hostlibs/wininet/wininet.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qorpng)
install(DIRECTORY ${CMAKE_BINARY_DIR}/public-headers/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qorpng OPTIONAL)
install(EXPORT qorpngTargets NAMESPACE qorpng::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qorpng)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/qorpngConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qorpngConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qorpng)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qorpngConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qorpngConfig.cmake
  ${CMAKE_BINARY_DIR}/qorpngConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qorpng)
# The pkg-config file finds the prefix from its own place, so that a tree
# installed with `cmake --install --prefix DIR` works wherever DIR is.
file(RELATIVE_PATH QORPNG_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${CMAKE_SOURCE_DIR}/cmake/qorpng.pc.in ${CMAKE_BINARY_DIR}/qorpng.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qorpng.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
