# cmake -DBUILD_DIR=... -DPREFIX=... -DAPP_ID=... -DBINDIR=... -DDATADIR=...
#       -P install_layout.cmake
# Installs the build into PREFIX and checks that every file a desktop needs is
# where it looks for it.
cmake_minimum_required(VERSION 3.21)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed")
endif()
set(expected
    ${BINDIR}/quorvane
    ${BINDIR}/quorvane-cli
    ${BINDIR}/quorvane-sim
    ${DATADIR}/applications/${APP_ID}.desktop
    ${DATADIR}/metainfo/${APP_ID}.metainfo.xml)
foreach(size IN ITEMS 16 32 48 64 128 256)
    list(APPEND expected ${DATADIR}/icons/hicolor/${size}x${size}/apps/quorvane.png)
endforeach()
foreach(path IN LISTS expected)
    if(NOT EXISTS ${PREFIX}/${path})
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
# Nothing else: no tests, benchmarks or build leftovers in the package.
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed files differ:\n  got ${installed}\n  expected ${expected}")
endif()
# The launcher names a program and an icon that were installed.
file(STRINGS ${PREFIX}/${DATADIR}/applications/${APP_ID}.desktop entry)
if(NOT "Exec=quorvane" IN_LIST entry OR NOT "Icon=quorvane" IN_LIST entry)
    message(FATAL_ERROR "the launcher does not start quorvane with its icon")
endif()
# Offscreen: the check must not depend on a display being there.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${PREFIX}/${BINDIR}/quorvane --version
    RESULT_VARIABLE result OUTPUT_VARIABLE version)
if(NOT result EQUAL 0 OR NOT version MATCHES "^quorvane [0-9]+\\.[0-9]+\\.[0-9]+")
    message(FATAL_ERROR "the installed quorvane --version said: ${version}")
endif()
file(REMOVE_RECURSE ${PREFIX})
