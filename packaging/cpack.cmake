# SPDX-License-Identifier: MIT
# The Debian package, made in a build folder after the build:
#   cpack --config build/release/CPackConfig.cmake -G DEB -B build/release/package
# It holds what cmake --install puts under /usr: the program, the manual page, the bash
# completion and the package's own documents (copyright, changelog).
set(VEXA_PACKAGE_CONTACT "vexa developers"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME vexa)
set(CPACK_PACKAGE_VENDOR "vexa developers")
set(CPACK_PACKAGE_CONTACT "${VEXA_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reduce the colours of BMP pictures to a palette of 2 to 64")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION
    "vexa reads an uncompressed BMP picture of 1, 4, 8 or 24 bits per pixel and
writes a BMP of 1, 4 or 8 bits per pixel with a palette of 2 to 64 colours:
a fixed 16-colour system palette, or one optimised for the picture from a
census of its colours. Pixels are mapped to the palette with Floyd-Steinberg
error diffusion. Colours can be pinned to palette slots and slots reserved.

The progress text is Japanese, written as Shift-JIS.")

# The Python module, when it is built, goes into a second package, python3-vexa; the program's
# package keeps everything installed without a component. CPack is included at the end of the
# top directory, once every install rule (and so every component) is known.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME vexa)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vexa)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-pil, python3-numpy")
# Each package's description starts with its own summary line. CPackDeb would put the project's
# summary before that of every component, so it is taken away when the packages are made.
set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Python module reducing Pillow images and numpy arrays to 2 to 64 colours
The Python module vexa reduces a Pillow image or a numpy array of RGB pixels
to a palette of 2 to 64 colours, exactly as the vexa command line reduces a
BMP picture: a fixed 16-colour system palette or one optimised for the
picture, Floyd-Steinberg error diffusion of a chosen strength, and palette
slots pinned to colours or reserved. The reduction runs without the GIL, so
threads can reduce pictures at once.")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "list(FIND CPACK_COMPONENTS_ALL python vexa_python_component)\n"
     "if(CPACK_GENERATOR STREQUAL \"DEB\" AND vexa_python_component GREATER -1)\n"
     "    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY \"\")\n"
     "endif()\n")
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include CPack)
