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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reduce the colours of PNG and BMP pictures to a palette of 2 to 64")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION
    "vexa reads a PNG picture, or an uncompressed BMP of 1, 4, 8 or 24 bits per
pixel, and writes an indexed PNG or a BMP of 1, 4 or 8 bits per pixel with a
palette of 2 to 64 colours:
a fixed 16-colour system palette, or one optimised for the picture from a
census of its colours. Pixels are mapped to the palette with Floyd-Steinberg
error diffusion. Colours can be pinned to palette slots and slots reserved.

The progress text is Japanese, written as Shift-JIS.")

include(CPack)
