# Layers.LinkGuard: the guards that keep Qt out of the layers below the application and the shim
# out of the engine (cmake/LayerGuard.cmake) can fail. Configures the probe project once per case
# in a scratch folder: the clean chain must configure; each case that links Qt, directly,
# privately through a static library, through an interface library or by a library file's path,
# or that links the stand-in shim through a static library, must stop with the guard's message
# naming the library, and configures when the guards are left out (so the guard is what stops it). The real tree passing is its own configuration.
#   cmake -DSOURCE=<tree> -DWORK=<scratch> -DGENERATOR=<generator> -DC_COMPILER=<cc> -P LayerGuardTest.cmake
set(expected_clean "")
set(expected_direct "probe_engine must not link Qt, but links Qt6::Widgets (probe_engine -> Qt6::Widgets)")
set(expected_private "probe_engine must not link Qt, but links Qt6::Widgets (probe_engine -> probe_base -> Qt6::Widgets)")
set(expected_interface "probe_engine must not link Qt, but links Qt6::Core (probe_engine -> probe_headers -> Qt6::Core)")
set(expected_path "probe_engine must not link Qt, but links /usr/lib/x86_64-linux-gnu/libQt6Widgets.so.6")
set(expected_shim "probe_engine must not link the native shim, but links probe_shim (probe_engine -> probe_base -> probe_shim)")

set(failures 0)
function(configure_probe case unguarded)
  set(dir ${WORK}/${case})
  file(REMOVE_RECURSE ${dir})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/tests/cmake/LayerGuard -B ${dir} -G ${GENERATOR}
            -DCMAKE_C_COMPILER=${C_COMPILER} -DQUENBY_SOURCE_DIR=${SOURCE} -DPROBE_CASE=${case}
            -DPROBE_UNGUARDED=${unguarded}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE_RECURSE ${dir})
  set(rc ${rc} PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

foreach(case clean direct private interface path shim)
  configure_probe(${case} OFF)
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${err}")
  if(case STREQUAL "clean")
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "case clean: the probe without Qt failed to configure:\n${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(rc EQUAL 0)
    message(SEND_ERROR "case ${case}: the probe linking Qt configured; the guard let it through")
    math(EXPR failures "${failures} + 1")
  else()
    string(FIND "${said}" "${expected_${case}}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "case ${case}: configuring failed, but not with \"${expected_${case}}\":\n${err}")
      math(EXPR failures "${failures} + 1")
    endif()
    configure_probe(${case} ON)
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "case ${case}: the probe fails to configure even without the guard:\n${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "layer guard: ${failures} check(s) went wrong")
endif()
message(STATUS "layer guard: the clean probe configures, the four that link Qt and the one that links the shim stop")
