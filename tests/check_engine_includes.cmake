# The engine stands alone: its files include one another and the standard
# library, nothing of a plug-in format or a tool.
#   cmake -DENGINE=<engine folder> -P check_engine_includes.cmake
file(GLOB sources "${ENGINE}/*.h" "${ENGINE}/*.cpp")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "\"engine/[^/\"]+\"")
      message(SEND_ERROR "${source}: ${line}")
    endif()
  endforeach()
endforeach()
