# The engine stands alone, in layers: its files include one another and the
# standard library, nothing of a plug-in format or a tool, and no room
# includes one above it:
#   base      (inline, relaxed values, vector kernels)      base
#   controls  (the table, presets, state)                   base, controls
#   bus       (the trigger bus)                             base, bus
#   classic   (the record's parameters, sensor, level index) base, classic
#   precise   (law, curve, detectors, path, limiter)        base, classic, precise
#   the top   (Engine, Dynamics, the static curve)          everything
#   cmake -DENGINE=<engine folder> -P check_engine_includes.cmake
set(allowed_base "base")
set(allowed_controls "base|controls")
set(allowed_bus "base|bus")
set(allowed_classic "base|classic")
set(allowed_precise "base|classic|precise")
file(GLOB_RECURSE sources RELATIVE "${ENGINE}" "${ENGINE}/*.h" "${ENGINE}/*.cpp")
foreach(source IN LISTS sources)
  get_filename_component(room "${source}" DIRECTORY)
  file(STRINGS "${ENGINE}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "\"engine/([^\"]+)\"")
      message(SEND_ERROR "engine/${source} includes what is not the engine's: ${line}")
      continue()
    endif()
    if(room STREQUAL "")
      continue()  # the top may include any room
    endif()
    if(NOT DEFINED allowed_${room})
      message(SEND_ERROR "engine/${source}: a room the layering does not know (${room})")
    elseif(NOT line MATCHES "\"engine/(${allowed_${room}})/[^/\"]+\"")
      message(SEND_ERROR "engine/${source} includes a file of a room above or beside it: ${line}")
    endif()
  endforeach()
endforeach()
