# SPDX-License-Identifier: MIT
# The library for others: the header, the static and the shared library, a CMake package
# (find_package(vexa) gives vexa::vexa) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(FILES include/vexa/vexa.h include/vexa/vexa.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vexa
        COMPONENT development)
set_target_properties(vexa_core PROPERTIES EXPORT_NAME vexa_static)
install(TARGETS vexa_core EXPORT vexa-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
set(VEXA_MAIN_TARGET vexa_static)
if(TARGET vexa_shared)
    set_target_properties(vexa_shared PROPERTIES EXPORT_NAME vexa)
    install(TARGETS vexa_shared EXPORT vexa-targets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
                    NAMELINK_COMPONENT development)
    set(VEXA_MAIN_TARGET vexa)
    install(FILES packaging/lintian/libvexa${VEXA_SOVERSION}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT library)
endif()
# The dependencies of vexa::vexa_static (the threads) are found again by the package.
install(EXPORT vexa-targets NAMESPACE vexa:: FILE vexa-targets.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vexa COMPONENT development)
configure_package_config_file(cmake/vexa-config.cmake.in
                              ${CMAKE_BINARY_DIR}/vexa-config.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vexa)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/vexa-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/vexa-config.cmake ${CMAKE_BINARY_DIR}/vexa-config-version.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vexa COMPONENT development)

# The prefix is found from the file's own place, so that the tree can be installed anywhere.
set(VEXA_PC_UP "..")
string(REGEX MATCHALL "/" VEXA_PC_SLASHES "${CMAKE_INSTALL_LIBDIR}")
foreach(slash IN LISTS VEXA_PC_SLASHES)
    string(APPEND VEXA_PC_UP "/..")
endforeach()
string(APPEND VEXA_PC_UP "/..")
configure_file(cmake/vexa.pc.in ${CMAKE_BINARY_DIR}/vexa.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vexa.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
