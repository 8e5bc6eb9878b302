# quorvane_add_manpage(<program> <one-line description>)
#
# Section 1 manual page for the program target <program>, made at build time
# by help2man from its --help and --version and installed compressed as
# share/man/man1/<program>.1.gz. Does nothing while no such target exists, so a
# program can be listed before it is written. Every program so listed is added
# to QUORVANE_PROGRAMS, which the install check reads.

set(QUORVANE_PROGRAMS "")
set(manpages_made OFF)
if(QUORVANE_BUILD_MANPAGES)
    if(NOT UNIX OR CMAKE_CROSSCOMPILING)
        message(STATUS "Manual pages: not made (help2man runs the programs; a native Unix build only)")
    else()
        find_program(HELP2MAN_EXECUTABLE help2man)
        if(HELP2MAN_EXECUTABLE)
            set(manpages_made ON)
        else()
            message(WARNING "help2man is not installed: the manual pages are left out "
                "(install help2man, or configure with -DQUORVANE_BUILD_MANPAGES=OFF)")
        endif()
    endif()
endif()
add_custom_target(quorvane_manpages ALL)
# The same copyright section on every page.
configure_file(${CMAKE_CURRENT_LIST_DIR}/manpage.h2m.in ${CMAKE_CURRENT_BINARY_DIR}/manpage.h2m @ONLY)

function(quorvane_add_manpage program description)
    if(NOT TARGET ${program})
        return()
    endif()
    set(QUORVANE_PROGRAMS ${QUORVANE_PROGRAMS} ${program} PARENT_SCOPE)
    if(NOT manpages_made)
        return()
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
    # The release date for the page's date (SOURCE_DATE_EPOCH); no display, as a
    # build machine may have none.
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUORVANE_RELEASE_EPOCH}
            QT_QPA_PLATFORM=offscreen
            ${HELP2MAN_EXECUTABLE} --no-info --section=1 --name=${description}
            --include=${CMAKE_CURRENT_BINARY_DIR}/manpage.h2m
            --output=${page} $<TARGET_FILE:${program}>
        COMMAND ${GZIP_EXECUTABLE} -9nf ${page}
        DEPENDS ${program} ${CMAKE_CURRENT_BINARY_DIR}/manpage.h2m
        COMMENT "Writing the manual page of ${program}"
        VERBATIM)
    add_custom_target(quorvane_manpage_${program} DEPENDS ${page}.gz)
    add_dependencies(quorvane_manpages quorvane_manpage_${program})
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
