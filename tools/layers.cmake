# The layers of docs/architecture.md: what the files of each folder may
# include. Run by the build before it compiles (cmake -DROOT=DIR -DSTAMP=FILE
# -P tools/layers.cmake); an include of a folder not listed for the file's
# own folder stops the build, naming the file, the line and both folders.

set(machine machine)
set(platform ${machine} platform)
set(storage ${platform} storage)
set(player_state ${storage} player_state)
set(replay ${player_state} replay)
set(gus ${replay} gus)
set(sb ${replay} sb)
set(player ${replay} gus sb player)
set(assets assets)
set(gfx ${platform} assets gfx)
set(demo ${player} ${gfx} demo)
set(host ${demo} host)
# The front ends beside the host: the web host, and the tools that use
# host/'s files that are not about SDL. web/ compiles two files of the
# player tool.
set(web ${host} web tools/play)
set(tools/play ${host} tools/play)
set(tools/fuzz ${player} tools/fuzz)

set(layered machine platform storage player_state replay gus sb player assets gfx demo host web tools/play tools/fuzz)

if(NOT ROOT)
  message(FATAL_ERROR "tools/layers.cmake: ROOT is the top of the tree")
endif()
set(climbs 0)
foreach(folder ${layered})
  file(GLOB_RECURSE sources ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^#include \"")
    set(line_text "")
    foreach(include ${includes})
      # The layer is the first folder of the path, or the first two under tools/.
      string(REGEX MATCH "^#include \"(tools/[a-z_]+|[a-z_]+)/[^\"]+\"" matched "${include}")
      if(NOT matched)
        continue()
      endif()
      set(target ${CMAKE_MATCH_1})
      list(FIND ${folder} ${target} allowed)
      if(allowed EQUAL -1)
        file(RELATIVE_PATH shown ${ROOT} ${source})
        message(SEND_ERROR "${shown}: ${include}: ${folder}/ may not include from ${target}/ (docs/architecture.md)")
        math(EXPR climbs "${climbs} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(climbs GREATER 0)
  message(FATAL_ERROR "tools/layers.cmake: ${climbs} includes climb a layer")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
