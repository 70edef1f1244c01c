# Installation the Debian way for a game and a player, and a .deb built from it:
#   cmake --install build --prefix P      (P/games, P/bin, P/lib/zindelor, P/share/...)
#   tools/package.sh                      (build-deb/zindelor_VERSION_ARCH.deb)
# The demo is a game: it goes to P/games, its manual to section 6 and its module
# to P/share/games/zindelor. The player tool is a general program: P/bin and
# section 1. Both find what they carry relative to their own folder, so any
# prefix works.
set(ZINDELOR_VERSION 1.0)
set(install_games games)
set(install_bin bin)
set(install_modules lib/zindelor)
set(install_data share/games/zindelor)

install(TARGETS zindelor RUNTIME DESTINATION ${install_games})
if(TARGET zindelor-play)
  install(TARGETS zindelor-play RUNTIME DESTINATION ${install_bin})
endif()
install(TARGETS zindelor_video LIBRARY DESTINATION ${install_modules})
if(EXISTS ${CMAKE_SOURCE_DIR}/assets/zorpa.dat)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/zorpa.dat DESTINATION ${install_data})
endif()

# Manual pages, compressed as Debian keeps them.
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(page zindelor.6 zindelor-play.1)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_SOURCE_DIR}/packaging/man/${page} > ${compressed}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/man/${page})
  list(APPEND manual_pages ${compressed})
  install(FILES ${compressed} DESTINATION share/man/man${section})
endforeach()
add_custom_target(zindelor_manual ALL DEPENDS ${manual_pages})

install(FILES packaging/completion/zindelor packaging/completion/zindelor-play
  DESTINATION share/bash-completion/completions)
install(FILES packaging/zindelor.desktop DESTINATION share/applications)

# The menu icon, drawn by the artwork generator at two sizes.
if(TARGET zindelor-artgen)
  foreach(size 64 128)
    set(icon ${CMAKE_BINARY_DIR}/icons/${size}/zindelor.png)
    add_custom_command(OUTPUT ${icon}
      COMMAND zindelor-artgen --icon ${size} ${icon}
      DEPENDS zindelor-artgen)
    list(APPEND icons ${icon})
    install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(zindelor_icons ALL DEPENDS ${icons})
endif()

# Debian's documentation files: the copyright and the changelog, compressed.
set(changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)
add_custom_target(zindelor_changelog ALL DEPENDS ${changelog})
install(FILES packaging/copyright ${changelog} DESTINATION share/doc/zindelor)

# The package. SDL2 is loaded at run time, so no library scan finds it: it is
# named here. The scan finds the rest (libpng, FFmpeg's libraries through the
# video module, the C and C++ runtimes).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zindelor)
set(CPACK_PACKAGE_VERSION ${ZINDELOR_VERSION})
set(ZINDELOR_MAINTAINER "Zindelor developers <zindelor@example.org>" CACHE STRING "The .deb's maintainer")
set(CPACK_PACKAGE_CONTACT "${ZINDELOR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "1996 MS-DOS demo with its own tracker-module player")
# The synopsis is the summary; the body is the description below it.
set(CPACK_PACKAGE_DESCRIPTION "Zindelor is a demo from 1996 rebuilt to run today: a Julia set drop-in, a
painter, a ring of bouncing balls and two ships on an ellipse, with its own
music played through an emulated sound card of the time, in a window or
headless, where it can record the show as video.

zindelor-play plays and renders 4- to 32-channel tracker modules through the
same emulated cards, with a live pattern view in the terminal.")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
