# The player's languages: Resources/Translations/quorbel_<language>.ts, kept
# in step with the code by tools/update-translations, compiled by lrelease in
# every build into ${QB_RESOURCE_DIR}/Translations (where the launcher looks,
# installed or in the build tree) and installed beside the pictures.
find_package(Qt6 6.4 REQUIRED COMPONENTS LinguistTools)

set(qb_ts_files ${QB_TRANSLATION_FILES})
set_source_files_properties(${qb_ts_files} PROPERTIES OUTPUT_LOCATION "${QB_RESOURCE_DIR}/Translations")
# Unfinished and missing texts are left out of the .qm: the player reads
# those in English.
qt_add_lrelease(quorbel-launcher TS_FILES ${qb_ts_files} OPTIONS -silent -nounfinished QM_FILES_OUTPUT_VARIABLE qb_qm_files)
install(FILES ${qb_qm_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/${QB_RESOURCE_FOLDER}/Translations COMPONENT launcher)

# The desktop entry and the software centre's summary in every language that
# has them, read from the same files.
set(qb_desktop_dir "${CMAKE_BINARY_DIR}/desktop")
set(QB_DESKTOP_ENTRY "${qb_desktop_dir}/quorbel-launcher.desktop")
add_custom_command(OUTPUT "${QB_DESKTOP_ENTRY}"
  COMMAND python3 "${CMAKE_SOURCE_DIR}/cmake/localize-desktop.py" desktop
          "${CMAKE_SOURCE_DIR}/Resources/quorbel-launcher.desktop" "${QB_DESKTOP_ENTRY}" ${qb_ts_files}
  DEPENDS "${CMAKE_SOURCE_DIR}/Resources/quorbel-launcher.desktop" "${CMAKE_SOURCE_DIR}/cmake/localize-desktop.py"
          ${qb_ts_files}
  VERBATIM)
add_custom_target(qb_desktop_entry ALL DEPENDS "${QB_DESKTOP_ENTRY}")
