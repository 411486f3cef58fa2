# Two Debian packages from the installed tree, built by CPack (tools/package):
#   quorbel-launcher  the launcher, its pictures and fonts, desktop entry, icons,
#                     AppStream metainfo, man page (component "launcher")
#   quorbel-sign      the game maker's tool and its man page (component "sign")
# Everything a package carries besides the programs is made here, in the build
# tree, so `cmake --install` lays out the same tree the packages hold.

set(QB_MAINTAINER "Quorbel Packaging <packages@quorbel.example>")
set(QB_VERSION "${PROJECT_VERSION}")
set(qb_pkg_dir "${CMAKE_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${qb_pkg_dir}")

# The copyright file carries the fonts' licence in full, as Debian asks; the
# licence file also stays beside the fonts it covers.
set(QB_FONT_LICENSE " The fonts' licence is missing: run tools/setup.")
if(EXISTS "${CMAKE_SOURCE_DIR}/Resources/Fonts/LICENSE")
  file(READ "${CMAKE_SOURCE_DIR}/Resources/Fonts/LICENSE" licence)
  # DEP-5: every line of a licence text is indented, an empty one is " .".
  string(REGEX REPLACE "[ \t\r]+\n" "\n" licence "${licence}")
  string(STRIP "${licence}" licence)
  string(REPLACE "\n" ";" lines "${licence}")
  set(QB_FONT_LICENSE "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      string(APPEND QB_FONT_LICENSE " .\n")
    else()
      string(APPEND QB_FONT_LICENSE " ${line}\n")
    endif()
  endforeach()
  string(STRIP "${QB_FONT_LICENSE}" QB_FONT_LICENSE)
  set(QB_FONT_LICENSE " ${QB_FONT_LICENSE}")
endif()
configure_file("${CMAKE_SOURCE_DIR}/packaging/copyright.in" "${qb_pkg_dir}/copyright" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/packaging/com.quorbel.launcher.metainfo.xml"
               "${qb_pkg_dir}/metainfo.english.xml" @ONLY)
# The summary in the player's languages too (QbTranslations).
add_custom_command(OUTPUT "${qb_pkg_dir}/com.quorbel.launcher.metainfo.xml"
  COMMAND python3 "${CMAKE_SOURCE_DIR}/cmake/localize-desktop.py" metainfo
          "${qb_pkg_dir}/metainfo.english.xml" "${qb_pkg_dir}/com.quorbel.launcher.metainfo.xml" ${QB_TRANSLATION_FILES}
  DEPENDS "${qb_pkg_dir}/metainfo.english.xml" "${CMAKE_SOURCE_DIR}/cmake/localize-desktop.py" ${QB_TRANSLATION_FILES}
  VERBATIM)
configure_file("${CMAKE_SOURCE_DIR}/packaging/changelog" "${qb_pkg_dir}/changelog" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/packaging/quorbel-launcher.6" "${qb_pkg_dir}/quorbel-launcher.6" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/packaging/quorbel-sign.1" "${qb_pkg_dir}/quorbel-sign.1" @ONLY)

# Man pages and the changelog go compressed, with no name or time stamp in the
# gzip header (-n), so that the same sources give the same package.
find_program(QB_GZIP gzip REQUIRED)
set(qb_gzipped "")
foreach(name IN ITEMS quorbel-launcher.6 quorbel-sign.1 changelog)
  add_custom_command(OUTPUT "${qb_pkg_dir}/${name}.gz"
    COMMAND "${QB_GZIP}" -9 -n -f -k "${qb_pkg_dir}/${name}"
    DEPENDS "${qb_pkg_dir}/${name}" VERBATIM)
  list(APPEND qb_gzipped "${qb_pkg_dir}/${name}.gz")
endforeach()
add_custom_target(qb_package_files ALL DEPENDS ${qb_gzipped} "${qb_pkg_dir}/com.quorbel.launcher.metainfo.xml")

# ---- What each package installs besides its program (installed where it is built).
install(FILES "${qb_pkg_dir}/quorbel-launcher.6.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT launcher)
install(FILES "${qb_pkg_dir}/com.quorbel.launcher.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT launcher)
install(FILES "${qb_pkg_dir}/quorbel-sign.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sign)
set(qb_components launcher sign)
set(qb_packages quorbel-launcher quorbel-sign)
foreach(component package IN ZIP_LISTS qb_components qb_packages)
  install(FILES "${qb_pkg_dir}/copyright" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  install(FILES "${qb_pkg_dir}/changelog.gz" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# ---- CPack: one .deb per component.
# Lintian (tools/test) finds no error and no warning in either package. What it
# still notes as information, and why it stays:
#   font-in-non-font-package, font-outside-font-dir: the Tomorrow faces are the
#     launcher's own, registered for its process only (by PostScript name); they
#     are not offered to the system, and Debian packages no Tomorrow font.
#   extra-license-file, package-contains-documentation-outside-usr-share-doc:
#     the fonts' licence stays beside the fonts, as the OFL asks of a copy that
#     travels with them; the copyright file carries it too.
#   binary-has-unneeded-section .comment: CPack strips with plain `strip`, which
#     keeps the compiler's version note.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quorbel-launcher")
set(CPACK_PACKAGE_VENDOR "The Quorbel! makers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${QB_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL launcher sign)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorbel.example/")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The shared libraries the programs link come from dpkg-shlibdeps (libarchive
# for the launcher's unpacker among them); neither program runs another tool:
# the maker's tool writes its ZIPs itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
# Reproducible packages: the times in them are the last commit's as of this
# configuration (cmake/QbCPackProject.cmake), so a commit made meanwhile does
# not change what packaging this tree again gives. The folders' modes come
# from the umask of the run, which tools/package sets.
execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" log -1 --format=%ct
                OUTPUT_VARIABLE qb_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE qb_git_failed ERROR_QUIET)
if(qb_git_failed OR NOT qb_commit_time MATCHES "^[0-9]+$")
  set(qb_commit_time "")
endif()
set(CPACK_QB_COMMIT_TIME "${qb_commit_time}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_SOURCE_DIR}/cmake/QbCPackProject.cmake")

set(CPACK_DEBIAN_LAUNCHER_PACKAGE_NAME "quorbel-launcher")
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_SECTION "games")
# Digits of the download text are drawn in the system's monospaced face.
# qt6-wayland lets the launcher run natively under a Wayland compositor.
# Noto: the faces for the player's script where the shipped Latin faces have no glyph
# (Cyrillic, Polish letters, Japanese, Chinese, Korean).
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_RECOMMENDS "fonts-dejavu-core, qt6-wayland, fonts-noto-core, fonts-noto-cjk")
string(CONCAT CPACK_COMPONENT_LAUNCHER_DESCRIPTION
  "launcher and updater for the game Quorbel!\n"
  "The Quorbel! Launcher asks the game's web server for the current version,\n"
  "downloads a newer build with live progress, checks that it is the game,\n"
  "signed by its makers and notarized, installs it without ever leaving a\n"
  "broken game behind, and starts the game with one PLAY button.")

set(CPACK_DEBIAN_SIGN_PACKAGE_NAME "quorbel-sign")
set(CPACK_DEBIAN_SIGN_PACKAGE_SECTION "devel")
string(CONCAT CPACK_COMPONENT_SIGN_DESCRIPTION
  "signing and publishing tool for builds of Quorbel!\n"
  "The game maker's tool for the Quorbel! Launcher: it makes the signing\n"
  "keys, seals and signs a build, staples a notarization ticket, verifies a\n"
  "build as the launcher does, and lays out the static site the launcher\n"
  "downloads from.")

include(CPack)
