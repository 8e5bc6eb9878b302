# The window's Windows build: the DLLs and plugins its programs load, copied
# into the build's bin/ (where every program is built, so that wine and the
# tests find them) and installed beside the programs; and the zip that CPack
# makes of the install tree, quorvane-<version>-windows-x64.zip, and the setup
# program made from the same tree, quorvane-<version>-windows-x64-setup.exe.
#
# What the programs load, and nothing more: Qt's modules, the platform plugins
# (windows for the desktop, offscreen for the tests), the style plugin Qt picks
# on Windows before the window sets its own, the .ico image format, and the
# MinGW runtime the Qt DLLs link.

set(qt_modules Core Gui Widgets)
set(qt_plugins platforms/qwindows styles/qmodernwindowsstyle imageformats/qico)
# Loaded by the tests only: not shipped.
set(qt_test_modules Test)
set(qt_test_plugins platforms/qoffscreen)
set(mingw_runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)

set(runtime_dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(shipped_dlls "")

foreach(module IN LISTS qt_modules qt_test_modules)
    set(dll ${QUORVANE_QT_WINDOWS_BIN}/Qt6${module}.dll)
    if(NOT EXISTS ${dll})
        message(FATAL_ERROR "Qt for Windows has no ${dll}")
    endif()
    file(COPY ${dll} DESTINATION ${runtime_dir})
    if(module IN_LIST qt_modules)
        list(APPEND shipped_dlls ${dll})
    endif()
endforeach()

foreach(name IN LISTS mingw_runtime)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
        OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${dll}" OR NOT EXISTS "${dll}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${name} is")
    endif()
    file(REAL_PATH ${dll} dll)
    file(COPY ${dll} DESTINATION ${runtime_dir})
    # Debian's copies carry their debugging information (libstdc++: 23 MB).
    execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded ${runtime_dir}/${name}
        RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
        message(FATAL_ERROR "${CMAKE_STRIP} failed on ${runtime_dir}/${name}")
    endif()
    list(APPEND shipped_dlls ${runtime_dir}/${name})
endforeach()

foreach(plugin IN LISTS qt_plugins qt_test_plugins)
    set(dll ${QUORVANE_QT_WINDOWS_PLUGINS}/${plugin}.dll)
    if(NOT EXISTS ${dll})
        message(FATAL_ERROR "Qt for Windows has no plugin ${dll}")
    endif()
    get_filename_component(kind ${plugin} DIRECTORY)
    file(COPY ${dll} DESTINATION ${runtime_dir}/${kind})
    if(plugin IN_LIST qt_plugins)
        install(FILES ${dll} DESTINATION ${kind})
    endif()
endforeach()

install(FILES ${shipped_dlls} DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

# Qt is linked dynamically under the LGPLv3: its licence texts and where its
# source is go with it.
install(FILES ${QUORVANE_QT_WINDOWS_LICENSES}/LGPL-3.0-only.txt
    ${QUORVANE_QT_WINDOWS_LICENSES}/GPL-3.0-only.txt
    DESTINATION licenses/qt)
set(QUORVANE_QT_VERSION ${Qt6_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/dist/windows/THIRD-PARTY.txt.in
    ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY.txt @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "${QUORVANE_VENDOR}")
set(CPACK_PACKAGE_FILE_NAME quorvane-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)

# The setup program: NSIS, from Debian's nsis package, as its makensis runs on
# Linux and CPack drives it. Our own template (dist/windows/NSIS.template.in)
# installs per user without administrator rights by default, which CPack's
# stock one does not.
find_program(QUORVANE_MAKENSIS makensis)
if(QUORVANE_MAKENSIS)
    list(APPEND CPACK_GENERATOR NSIS)
    set(CPACK_NSIS_EXECUTABLE ${QUORVANE_MAKENSIS})
    set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
    list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/dist/windows)
    set(QUORVANE_ICON ${PROJECT_SOURCE_DIR}/app/icons/quorvane.ico)
    # The setup program's own file name and layout (no top folder), per
    # generator, and the template's values that CPack does not know.
    configure_file(${PROJECT_SOURCE_DIR}/dist/windows/cpack-options.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/cpack-options.cmake @ONLY)
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-options.cmake)
else()
    message(WARNING "makensis not found (Debian package nsis): cpack makes the zip but "
        "not the setup program")
endif()
include(CPack)
