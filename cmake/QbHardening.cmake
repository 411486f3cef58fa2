# Debian's hardening flags, as dpkg-buildflags hands them to Debian's own
# packages (stack protector, _FORTIFY_SOURCE, format checks, read-only
# relocations bound at start), for every target of the tree.
#
# Only the hardening is taken: what dpkg-buildflags adds with every hardening
# feature on and not with all of them off. Its other flags (-O2, -g, the file
# prefix map) would fight the build type's and change the paths tests print;
# and a later dpkg's new hardening comes along without a change here.

find_program(QB_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QB_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "QB_HARDEN takes its flags from dpkg-buildflags (package dpkg-dev, which tools/setup "
                      "installs); configure with -DQB_HARDEN=OFF to build without them")
endif()

# qb_buildflags(<out> <kind> <maintainer options>): dpkg-buildflags --get <kind>, as a list.
function(qb_buildflags out kind options)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DEB_BUILD_MAINT_OPTIONS=${options}"
                          "${QB_DPKG_BUILDFLAGS}" --get ${kind}
                  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# qb_hardening_flags(<out> <kind>): the flags of <kind> that hardening adds.
function(qb_hardening_flags out kind)
  qb_buildflags(hardened ${kind} "hardening=+all")
  qb_buildflags(plain ${kind} "hardening=-all")
  list(REMOVE_ITEM hardened ${plain})
  set(${out} "${hardened}" PARENT_SCOPE)
endfunction()

qb_hardening_flags(qb_hardening_cppflags CPPFLAGS)
qb_hardening_flags(qb_hardening_Cflags CFLAGS)
qb_hardening_flags(qb_hardening_CXXflags CXXFLAGS)
qb_hardening_flags(qb_hardening_ldflags LDFLAGS)
string(JOIN " " qb_hardening_shown ${qb_hardening_cppflags} ${qb_hardening_CXXflags} ${qb_hardening_ldflags})
message(STATUS "Hardening: ${qb_hardening_shown}")

add_compile_options(${qb_hardening_cppflags})
foreach(language IN ITEMS C CXX)
  foreach(flag IN LISTS qb_hardening_${language}flags)
    add_compile_options("$<$<COMPILE_LANGUAGE:${language}>:${flag}>")
  endforeach()
endforeach()
add_link_options(${qb_hardening_ldflags})
