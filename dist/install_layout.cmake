# cmake -DBUILD_DIR=... -DPREFIX=... -DAPP_ID=... -DVERSION=... -DPROGRAMS=a,b
#       -DMANPAGES=ON|OFF -DBINDIR=... -DDATADIR=... -DMANDIR=... -DDOCDIR=...
#       -DUDEVRULES=...
#       -P install_layout.cmake
# Installs the build into PREFIX and checks that every file a desktop, man and
# a Debian system need is where they look for it, and that every program
# starts and tells its version.
cmake_minimum_required(VERSION 3.21)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed")
endif()
string(REPLACE "," ";" programs "${PROGRAMS}")
set(expected
    ${DATADIR}/applications/${APP_ID}.desktop
    ${DATADIR}/metainfo/${APP_ID}.metainfo.xml
    ${DOCDIR}/copyright
    ${DOCDIR}/changelog.gz
    ${UDEVRULES})
foreach(program IN LISTS programs)
    list(APPEND expected ${BINDIR}/${program})
    if(MANPAGES)
        list(APPEND expected ${MANDIR}/man1/${program}.1.gz)
    endif()
endforeach()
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
# Every program tells the project's version, without a display.
foreach(program IN LISTS programs)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
            ${PREFIX}/${BINDIR}/${program} --version
        RESULT_VARIABLE result OUTPUT_VARIABLE version ERROR_VARIABLE version)
    if(NOT result EQUAL 0 OR NOT version STREQUAL "${program} ${VERSION}\n")
        message(FATAL_ERROR "the installed ${program} --version said: ${version}")
    endif()
endforeach()
# The advice on a denied port names the udev rules file where this
# installation put it. A file the program may not open stands for the port;
# root, who may open anything, runs the program as nobody for that.
if(UDEVRULES)
    set(denied ${PREFIX}/denied-port)
    file(WRITE ${denied} "")
    file(CHMOD ${denied} PERMISSIONS OWNER_READ)
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(as_user "")
    if(uid STREQUAL "0")
        set(as_user setpriv --reuid=65534 --regid=65534 --clear-groups)
    endif()
    execute_process(COMMAND ${as_user} ${PREFIX}/${BINDIR}/quorvane-cli --port ${denied} info
        RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
    string(FIND "${said}" "Permission denied on ${denied}" denied_at)
    string(FIND "${said}" "the udev rules in ${PREFIX}/${UDEVRULES} give its port" rules_at)
    if(NOT result EQUAL 1 OR denied_at EQUAL -1 OR rules_at EQUAL -1)
        message(FATAL_ERROR "the installed quorvane-cli on a denied port (exit ${result}) "
            "does not name the installed ${PREFIX}/${UDEVRULES}:\n${said}")
    endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
