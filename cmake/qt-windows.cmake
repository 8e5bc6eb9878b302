# Qt for Windows in a cross build: finds it, unpacks it into the build tree when
# it comes as an archive, and points find_package(Qt6) at it. Sets
# quorvane_qt_windows_found, and quorvane_qt_windows_why when it is not.
#
# Where Qt comes from, first match wins:
#  - CMAKE_PREFIX_PATH and QT_HOST_PATH given on the command line: used as they are;
#  - QUORVANE_QT_WINDOWS (cache or environment): a folder holding Qt for MinGW
#    (its lib/cmake/Qt6, with QT_HOST_PATH given), a folder with `windows/` and
#    `linux-host/` halves, or a folder with a qt-*-windows.tar.xz of those halves;
#  - ../shared/qt-windows next to the source tree, holding such an archive.

set(QUORVANE_QT_WINDOWS "$ENV{QUORVANE_QT_WINDOWS}" CACHE PATH
    "Qt for Windows (MinGW) for the window's cross build; empty: look next to the source tree")

set(quorvane_qt_windows_found OFF)
set(quorvane_qt_windows_why "")

# Where the zip takes Qt's DLLs, plugins and licence texts from: a Qt prefix.
function(quorvane_ship_qt_from prefix)
    set(QUORVANE_QT_WINDOWS_BIN ${prefix}/bin CACHE INTERNAL "")
    set(QUORVANE_QT_WINDOWS_PLUGINS ${prefix}/plugins CACHE INTERNAL "")
    set(QUORVANE_QT_WINDOWS_LICENSES ${prefix}/LICENSES CACHE INTERNAL "")
endfunction()

# A folder with the halves windows/ and linux-host/: use both.
function(quorvane_use_qt_halves root)
    list(APPEND CMAKE_FIND_ROOT_PATH ${root}/windows)
    list(APPEND CMAKE_PREFIX_PATH ${root}/windows)
    set(CMAKE_FIND_ROOT_PATH ${CMAKE_FIND_ROOT_PATH} PARENT_SCOPE)
    set(CMAKE_PREFIX_PATH ${CMAKE_PREFIX_PATH} PARENT_SCOPE)
    set(QT_HOST_PATH ${root}/linux-host CACHE PATH "Qt's host tools (moc, rcc, uic)" FORCE)
    quorvane_ship_qt_from(${root}/windows)
endfunction()

if(QT_HOST_PATH AND CMAKE_PREFIX_PATH AND NOT QUORVANE_QT_WINDOWS)
    # Given by hand: find_package must see Qt's folder under the find root.
    list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
    list(GET CMAKE_PREFIX_PATH 0 qt_prefix)
    quorvane_ship_qt_from(${qt_prefix})
    set(quorvane_qt_windows_found ON)
    return()
endif()

set(qt_source "${QUORVANE_QT_WINDOWS}")
if(NOT qt_source)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/../shared/qt-windows)
        get_filename_component(qt_source ${PROJECT_SOURCE_DIR}/../shared/qt-windows ABSOLUTE)
    endif()
endif()
if(NOT qt_source)
    set(quorvane_qt_windows_why
        "no ../shared/qt-windows next to the source tree and QUORVANE_QT_WINDOWS not set")
    return()
endif()
if(NOT IS_DIRECTORY ${qt_source})
    set(quorvane_qt_windows_why "QUORVANE_QT_WINDOWS=${qt_source} is not a folder")
    return()
endif()

if(IS_DIRECTORY ${qt_source}/lib/cmake/Qt6)
    # A plain Qt prefix, e.g. from Qt's installer; its host tools come apart.
    if(NOT QT_HOST_PATH)
        set(quorvane_qt_windows_why
            "${qt_source} is Qt for Windows, but QT_HOST_PATH (Qt's Linux host tools) is not set")
        return()
    endif()
    list(APPEND CMAKE_FIND_ROOT_PATH ${qt_source})
    list(APPEND CMAKE_PREFIX_PATH ${qt_source})
    quorvane_ship_qt_from(${qt_source})
    set(quorvane_qt_windows_found ON)
    return()
endif()
if(IS_DIRECTORY ${qt_source}/windows AND IS_DIRECTORY ${qt_source}/linux-host)
    quorvane_use_qt_halves(${qt_source})
    set(quorvane_qt_windows_found ON)
    return()
endif()

# An archive: unpacked once into the build tree (a few seconds), again when it changes.
file(GLOB archives ${qt_source}/qt-*-windows.tar.xz)
list(LENGTH archives archive_count)
if(NOT archive_count EQUAL 1)
    set(quorvane_qt_windows_why
        "${qt_source} holds neither Qt for Windows nor exactly one qt-*-windows.tar.xz")
    return()
endif()
list(GET archives 0 archive)
get_filename_component(archive_name ${archive} NAME)
string(REGEX REPLACE "\\.tar\\.xz$" "" unpacked_name ${archive_name})
set(unpacked_into ${CMAKE_BINARY_DIR}/qt-windows)
set(stamp ${unpacked_into}/${archive_name}.unpacked)
if(NOT EXISTS ${stamp} OR ${archive} IS_NEWER_THAN ${stamp})
    message(STATUS "Unpacking ${archive} into ${unpacked_into}")
    file(REMOVE_RECURSE ${unpacked_into})
    file(MAKE_DIRECTORY ${unpacked_into})
    file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${unpacked_into})
    file(TOUCH ${stamp})
endif()
if(NOT IS_DIRECTORY ${unpacked_into}/${unpacked_name}/windows)
    set(quorvane_qt_windows_why "${archive} did not unpack to ${unpacked_name}/windows")
    return()
endif()
quorvane_use_qt_halves(${unpacked_into}/${unpacked_name})
set(quorvane_qt_windows_found ON)
