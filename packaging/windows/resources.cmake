# The Windows program's resources: its icon (made from the SVG at build time), its manifest
# (visual styles, per-monitor DPI awareness) and its version information; and, with
# mingw-w64, a stripped executable.
find_program(KOLORICA_RSVG_CONVERT rsvg-convert)
find_program(KOLORICA_ICOTOOL icotool)
if(NOT KOLORICA_RSVG_CONVERT OR NOT KOLORICA_ICOTOOL)
    message(FATAL_ERROR "The program's icon needs rsvg-convert and icotool "
        "(Debian packages librsvg2-bin and icoutils).")
endif()

set(KOLORICA_ICON ${CMAKE_CURRENT_BINARY_DIR}/kolorica.ico)
set(KOLORICA_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/kolorica.manifest)
set(_svg ${CMAKE_CURRENT_SOURCE_DIR}/data/${KOLORICA_APP_ID}.svg)
set(_pngs)
set(_ico_args)
foreach(size 16 20 24 32 40 48 64 256)
    set(_png ${CMAKE_CURRENT_BINARY_DIR}/icon/${size}.png)
    list(APPEND _pngs ${_png})
    # The large picture stays PNG inside the icon, as Windows Vista and later read it.
    if(size EQUAL 256)
        list(APPEND _ico_args --raw=${_png})
    else()
        list(APPEND _ico_args ${_png})
    endif()
    add_custom_command(OUTPUT ${_png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icon
        COMMAND ${KOLORICA_RSVG_CONVERT} -w ${size} -h ${size} -o ${_png} ${_svg}
        DEPENDS ${_svg} VERBATIM)
endforeach()
add_custom_command(OUTPUT ${KOLORICA_ICON}
    COMMAND ${KOLORICA_ICOTOOL} --create --output=${KOLORICA_ICON} ${_ico_args}
    DEPENDS ${_pngs} VERBATIM)

configure_file(${CMAKE_CURRENT_LIST_DIR}/kolorica.rc.in ${CMAKE_CURRENT_BINARY_DIR}/kolorica.rc
    @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/kolorica.rc PROPERTIES
    OBJECT_DEPENDS "${KOLORICA_ICON};${KOLORICA_MANIFEST}")
target_sources(kolorica PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/kolorica.rc)
if(MSVC)
    # The manifest comes from the resource script, not from the linker.
    target_link_options(kolorica PRIVATE /MANIFEST:NO)
elseif(MINGW)
    target_link_options(kolorica PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
endif()
