# A Windows program's version information and application manifest, both from
# the project's one version (project(VERSION) in CMakeLists.txt):
#
#   quorvane_add_windows_resources(TARGET DESCRIPTION [WINDOW])
#
# DESCRIPTION is the file description Explorer shows; WINDOW marks a program
# with windows, which declares per-monitor DPI awareness (v2) in its manifest,
# the mode Qt 6 sets for itself, so that Windows never scales it as a bitmap.
# The program's own resource file (its icon) must not hold a manifest or a
# version: a second one of either would be a duplicate resource.

set(QUORVANE_VENDOR "The Quorvane developers")
# The year of the release, so that the same sources give the same program.
string(SUBSTRING ${QUORVANE_RELEASE_DATE} 0 4 year)
set(QUORVANE_COPYRIGHT "Copyright (c) ${year} ${QUORVANE_VENDOR}. MIT License.")

function(quorvane_add_windows_resources target description)
    cmake_parse_arguments(PARSE_ARGV 2 arg "WINDOW" "" "")
    set(quorvane_program ${target})
    set(quorvane_description "${description}")
    set(quorvane_vendor "${QUORVANE_VENDOR}")
    set(quorvane_copyright "${QUORVANE_COPYRIGHT}")
    set(quorvane_dpi_settings "")
    if(arg_WINDOW)
        set(quorvane_dpi_settings [=[      <dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>
      <dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>
]=])
    endif()
    set(folder ${CMAKE_BINARY_DIR}/windows-resources)
    set(quorvane_manifest ${folder}/${target}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/dist/windows/quorvane.manifest.in ${quorvane_manifest} @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/dist/windows/version.rc.in ${folder}/${target}-version.rc
        @ONLY)
    target_sources(${target} PRIVATE ${folder}/${target}-version.rc)
    # windres reads the manifest when it compiles the resource file.
    set_property(SOURCE ${folder}/${target}-version.rc APPEND PROPERTY OBJECT_DEPENDS
        ${quorvane_manifest})
endfunction()
