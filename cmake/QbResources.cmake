# The launcher's pictures and fonts, copied into ${QB_RESOURCE_DIR} at build
# time (so build/bin/quorbel-launcher finds them as an installed copy does) and
# installed beside it, with a desktop entry and the icons.
file(GLOB qb_images CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Resources/Images/*.png")
file(GLOB qb_fonts CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Resources/Fonts/*.ttf")
# Each font package's licence: LICENSE (Tomorrow) and LICENSE.<face>.
file(GLOB qb_font_licences CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Resources/Fonts/LICENSE*")
list(APPEND qb_fonts ${qb_font_licences})
if(NOT qb_fonts)
  message(STATUS "No fonts in Resources/Fonts: run tools/setup (texts fall back to the default face)")
endif()

# A face or picture no longer in the source tree goes from the build's copy
# too: the launcher registers every file it finds there, and an old file beside
# its replacement (the same face, fewer letters) would leave the choice to Qt.
foreach(kind IN ITEMS Images Fonts)
  file(GLOB qb_built "${QB_RESOURCE_DIR}/${kind}/*")
  foreach(built IN LISTS qb_built)
    get_filename_component(name "${built}" NAME)
    if(NOT EXISTS "${CMAKE_SOURCE_DIR}/Resources/${kind}/${name}")
      file(REMOVE "${built}")
    endif()
  endforeach()
endforeach()

set(qb_resource_outputs "")
foreach(file IN LISTS qb_images qb_fonts)
  get_filename_component(name "${file}" NAME)
  get_filename_component(dir "${file}" DIRECTORY)
  get_filename_component(kind "${dir}" NAME) # Images or Fonts
  set(out "${QB_RESOURCE_DIR}/${kind}/${name}")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${QB_RESOURCE_DIR}/${kind}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${file}" "${out}"
    DEPENDS "${file}" VERBATIM)
  list(APPEND qb_resource_outputs "${out}")
endforeach()
add_custom_target(qb_resources ALL DEPENDS ${qb_resource_outputs})

install(DIRECTORY "${QB_RESOURCE_DIR}/Images" "${QB_RESOURCE_DIR}/Fonts"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/${QB_RESOURCE_FOLDER} OPTIONAL COMPONENT launcher)
install(FILES "${QB_DESKTOP_ENTRY}"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT launcher)
# Every size the icon theme asks for, each painted at that size (tools/make-artwork).
install(DIRECTORY "${CMAKE_SOURCE_DIR}/Resources/Icons/hicolor"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT launcher)
