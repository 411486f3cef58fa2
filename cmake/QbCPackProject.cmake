# Read by cpack for every package it makes (CPACK_PROJECT_CONFIG_FILE).
#
# The same tree packaged twice gives the same bytes: the times in a package
# (its files', its archives') are SOURCE_DATE_EPOCH when it is set, else the
# time of the sources' last commit when the tree was configured, never the
# moment cpack runs. Outside a Git checkout, and with no SOURCE_DATE_EPOCH
# set, a package carries the moment it was made.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_QB_COMMIT_TIME)
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_QB_COMMIT_TIME}")
endif()
