# SPDX-License-Identifier: MIT
# The Debian packages, made in a build folder after the build:
#   cpack --config build/release/CPackConfig.cmake -G DEB -B build/release/package
# vexa holds the program with its manual page and bash completion, libvexa2 the shared
# library, libvexa-dev the header, the static library, the CMake package and the pkg-config
# file, and python3-vexa the Python module when it is built (python/CMakeLists.txt adds its
# component); each has its own copyright and changelog.
# The project has no mail address of its own; .invalid is the domain that is never delivered to,
# so a package built with the default names the project and nobody else. Packagers set their own.
set(VEXA_PACKAGE_CONTACT "vexa developers <vexa@vexa.invalid>"
    CACHE STRING "Maintainer named in the Debian packages")

set(CPACK_PACKAGE_NAME vexa)
set(CPACK_PACKAGE_VENDOR "vexa developers")
set(CPACK_PACKAGE_CONTACT "${VEXA_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool library development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME vexa)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "reduce the colours of pictures to a palette of 2 to 64 colours
vexa reads a PNG, BMP, JPEG or PNM picture, and writes an indexed PNG or a
BMP of 1, 4 or 8 bits per pixel with a
palette of 2 to 64 colours:
a fixed 16-colour system palette, or one optimised for the picture from a
census of its colours. Pixels are mapped to the palette with Floyd-Steinberg
error diffusion. Colours can be pinned to palette slots and slots reserved.
.
The progress text is Japanese, written as Shift-JIS.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvexa${VEXA_SOVERSION})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The shared library's shlibs and its ldconfig trigger, as Debian's tools would write them.
file(WRITE ${CMAKE_BINARY_DIR}/package-control/shlibs
     "libvexa ${VEXA_SOVERSION} libvexa${VEXA_SOVERSION} (>= ${PROJECT_VERSION})\n")
file(WRITE ${CMAKE_BINARY_DIR}/package-control/triggers "activate-noawait ldconfig\n")
# The symbols file, which dependants' dpkg-shlibdeps reads, is checked against the staged
# library before any package is made.
set(CPACK_VEXA_SYMBOLS_FILE ${PROJECT_SOURCE_DIR}/packaging/libvexa${VEXA_SOVERSION}.symbols)
set(CPACK_VEXA_LIBRARY_PACKAGE libvexa${VEXA_SOVERSION})
configure_file(${CPACK_VEXA_SYMBOLS_FILE} ${CMAKE_BINARY_DIR}/package-control/symbols COPYONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/check-symbols.cmake)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package-control/shlibs
                                               ${CMAKE_BINARY_DIR}/package-control/symbols
                                               ${CMAKE_BINARY_DIR}/package-control/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "colour reduction library with Floyd-Steinberg error diffusion
The vexa library reduces a picture held in memory, or read row by row, to a
palette of 2 to 64 colours, fixed or optimised for the picture, with
Floyd-Steinberg error diffusion, and reads and writes BMP files. It keeps
every run's state in objects the caller owns, so runs may go on at once on
several threads.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvexa-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libvexa${VEXA_SOVERSION} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "colour reduction library - development files
The vexa library reduces a picture held in memory, or read row by row, to a
palette of 2 to 64 colours, fixed or optimised for the picture, with
Floyd-Steinberg error diffusion, and reads and writes BMP files.
.
This package holds the C and C++ headers, the static library, the CMake package
(find_package(vexa) gives vexa::vexa) and the pkg-config file vexa.pc.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vexa)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-pil, python3-numpy")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Python module reducing Pillow images and numpy arrays to 2 to 64 colours
The Python module vexa reduces a Pillow image or a numpy array of RGB pixels
to a palette of 2 to 64 colours, exactly as the vexa command line reduces a
BMP picture: a fixed 16-colour system palette or one optimised for the
picture, Floyd-Steinberg error diffusion of a chosen strength, and palette
slots pinned to colours or reserved. The reduction runs without the GIL, so
threads can reduce pictures at once.")

# At the end of the top directory, once every subdirectory has added its component.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include CPack)
