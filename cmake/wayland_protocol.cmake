# Client code of a Wayland protocol, made by wayland-scanner from its XML:
#   kolorica_wayland_protocol(TARGET XML)
# adds the C code and puts the directory of its header (named after the XML file,
# NAME-client-protocol.h) on TARGET's include path.
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
function(kolorica_wayland_protocol target xml)
    get_filename_component(name ${xml} NAME_WE)
    set(dir ${CMAKE_BINARY_DIR}/wayland-protocols)
    set(header ${dir}/${name}-client-protocol.h)
    set(code ${dir}/${name}-protocol.c)
    if(NOT TARGET wayland_protocol_${name})
        add_custom_command(OUTPUT ${header} ${code}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
            COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
            DEPENDS ${xml} VERBATIM)
        add_library(wayland_protocol_${name} STATIC ${header} ${code})
        set_target_properties(wayland_protocol_${name} PROPERTIES LINKER_LANGUAGE C)
        target_include_directories(wayland_protocol_${name} PUBLIC ${dir})
        target_link_libraries(wayland_protocol_${name} PUBLIC PkgConfig::WAYLAND_CLIENT)
    endif()
    target_link_libraries(${target} PRIVATE wayland_protocol_${name})
endfunction()
