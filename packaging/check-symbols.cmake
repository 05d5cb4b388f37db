# SPDX-License-Identifier: MIT
# The shared library exports exactly what its symbols file lists: an export added or lost fails.
# CPack runs it on the staged tree before it makes the packages; a test runs it on the build:
#   cmake -DVEXA_LIBRARY=<libvexa.so.N> -DCPACK_VEXA_SYMBOLS_FILE=<file>
#         -DCPACK_VEXA_LIBRARY_PACKAGE=<package> -DCPACK_PACKAGE_VERSION=<version>
#         -P check-symbols.cmake
if(NOT VEXA_LIBRARY)
    file(GLOB_RECURSE VEXA_LIBRARY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/libvexa.so.*.*.*")
endif()
find_program(VEXA_GENSYMBOLS dpkg-gensymbols)
if(NOT VEXA_GENSYMBOLS)
    message(STATUS "dpkg-gensymbols is not at hand: the exports are not checked")
    return()
endif()
list(LENGTH VEXA_LIBRARY found)
if(NOT found EQUAL 1)
    message(FATAL_ERROR "expected one shared library to check, found: ${VEXA_LIBRARY}")
endif()
get_filename_component(folder "${VEXA_LIBRARY}" DIRECTORY)
set(generated "${folder}/.symbols-check")
# -c4: a symbol that is new or gone is an error, and so is one whose version changed.
execute_process(COMMAND ${VEXA_GENSYMBOLS} -p${CPACK_VEXA_LIBRARY_PACKAGE}
                        -v${CPACK_PACKAGE_VERSION} -e${VEXA_LIBRARY}
                        -I${CPACK_VEXA_SYMBOLS_FILE} -c4 -O${generated}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE "${generated}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${VEXA_LIBRARY} does not export what ${CPACK_VEXA_SYMBOLS_FILE} "
                        "lists:\n${output}")
endif()
message(STATUS "${VEXA_LIBRARY}: the exports are those of ${CPACK_VEXA_SYMBOLS_FILE}")
