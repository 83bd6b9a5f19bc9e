# Chooses the default of CHIPTIDE_SHARE_DIR, the shared data directory compiled into
# the library as SHARE_DIR_DEFAULT. A build-tree run reads the source tree's data/;
# a build meant for installation (CHIPTIDE_INSTALL_LAYOUT, or an install prefix given
# on the command line) reads <prefix>/share/chiptide, where cmake/install.cmake puts it.
include(GNUInstallDirs)

option(CHIPTIDE_INSTALL_LAYOUT "Compile the install tree's data directory into the programs" OFF)

# The prefix CMake picked by itself on the first run; any other prefix was asked for.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CHIPTIDE_DEFAULTED_PREFIX "${CMAKE_INSTALL_PREFIX}" CACHE INTERNAL "Install prefix chosen by CMake")
endif()
if(CHIPTIDE_INSTALL_LAYOUT OR NOT "${CHIPTIDE_DEFAULTED_PREFIX}" STREQUAL "${CMAKE_INSTALL_PREFIX}")
  set(chiptide_share_auto "${CMAKE_INSTALL_FULL_DATADIR}/chiptide")
else()
  set(chiptide_share_auto "${CMAKE_SOURCE_DIR}/data")
endif()

# The default follows the layout and the prefix until someone sets the directory by hand.
if(NOT DEFINED CACHE{CHIPTIDE_SHARE_DIR} OR "${CHIPTIDE_SHARE_DIR}" STREQUAL "${CHIPTIDE_SHARE_DIR_AUTO}")
  set(CHIPTIDE_SHARE_DIR "${chiptide_share_auto}" CACHE PATH "Default shared data directory" FORCE)
endif()
set(CHIPTIDE_SHARE_DIR_AUTO "${chiptide_share_auto}" CACHE INTERNAL "Last automatic CHIPTIDE_SHARE_DIR")
