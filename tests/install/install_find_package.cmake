# Installs uLed into a scratch prefix and uses it as a user would: builds the
# examples on their own with find_package(uled), builds one of them again
# through pkg-config, runs them and the installed ledlog, and checks what they
# wrote.
#
#   cmake -DVARIANT=static|shared -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=...
#         -DGENERATOR=... -DCXX=... -DCONFIG=... [-DSANITIZE=address|thread]
#         -P install_find_package.cmake
#
# static: installs the main build (libuled.a, ledlog, LedDemo when built).
# Through pkg-config, the example is built with the flags of
# `pkg-config --cflags --libs uled` (the README's line) and with --static.
# shared: builds the library and ledlog again with BUILD_SHARED_LIBS=ON.
cmake_minimum_required(VERSION 3.25)

foreach(var VARIANT SOURCE_DIR BUILD_DIR WORK_DIR GENERATOR CXX CONFIG)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# run(<command...>): runs a command and stops the test when it fails. Its
# standard output is left in RUN_OUT.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "Failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(RUN_OUT "${out}" PARENT_SCOPE)
endfunction()

function(expect_equal what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n--- expected ---\n${expected}\n--- actual ---\n${actual}")
  endif()
endfunction()

# The lines of a log file, each of which must end with CR LF, in the
# variable `out`. (file(READ) drops carriage returns, so the line ends are
# checked on the file's bytes.)
function(read_log_lines file out)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} was not written")
  endif()
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  string(REPLACE "0d 0a " "" without_crlf "${bytes}")
  if(NOT bytes MATCHES "0d 0a $" OR without_crlf MATCHES "(^| )(0d|0a) ")
    message(FATAL_ERROR "${file}: lines do not all end with CR LF")
  endif()
  file(READ "${file}" content)
  string(REPLACE "\r" "" content "${content}")
  string(REGEX REPLACE "\n$" "" content "${content}")
  string(REPLACE "\n" ";" content "${content}")
  set(${out} "${content}" PARENT_SCOPE)
endfunction()

set(sanitize_flags "")
if(SANITIZE STREQUAL "address")
  set(sanitize_flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
elseif(SANITIZE STREQUAL "thread")
  set(sanitize_flags "-fsanitize=thread -fno-omit-frame-pointer")
endif()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# ---- install ---------------------------------------------------------------
if(VARIANT STREQUAL "static")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --config ${CONFIG} --prefix "${prefix}")
elseif(VARIANT STREQUAL "shared")
  run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/lib-build" -G "${GENERATOR}"
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${CONFIG} -DBUILD_SHARED_LIBS=ON
      -DULED_BUILD_TESTS=OFF -DULED_BUILD_DEMO=OFF -DULED_BUILD_BENCH=OFF -DULED_BUILD_EXAMPLES=OFF
      -DULED_BUILD_TOOLS=ON "-DULED_SANITIZE=${SANITIZE}")
  run(${CMAKE_COMMAND} --build "${WORK_DIR}/lib-build" --config ${CONFIG} -j2)
  run(${CMAKE_COMMAND} --install "${WORK_DIR}/lib-build" --config ${CONFIG} --prefix "${prefix}")
else()
  message(FATAL_ERROR "VARIANT must be static or shared")
endif()

# ---- what was installed ----------------------------------------------------
set(public_headers uLed.h config_check.h deferred.h errors.h format_item.h ledger.h log.h log_config.h log_def.h
    log_def_list.h log_follower.h name_list.h output_stats.h rotate_mode.h version.h error_handler.h fields.h capture.h)
file(GLOB installed_headers RELATIVE "${prefix}/include/uled" "${prefix}/include/uled/*")
list(SORT installed_headers)
list(SORT public_headers)
expect_equal("installed headers" "${installed_headers}" "${public_headers}")
# Every header that an installed header includes is installed too.
foreach(header ${installed_headers})
  file(STRINGS "${prefix}/include/uled/${header}" includes REGEX "^#include \"")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    if(NOT EXISTS "${prefix}/include/uled/${included}")
      message(FATAL_ERROR "${header} includes ${included}, which is not installed")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE config_file "${prefix}/*/uledConfig.cmake")
file(GLOB_RECURSE version_file "${prefix}/*/uledConfigVersion.cmake")
file(GLOB_RECURSE pc_file "${prefix}/*/pkgconfig/uled.pc")
file(GLOB_RECURSE static_libs "${prefix}/*/libuled.a")
file(GLOB_RECURSE shared_libs "${prefix}/*/libuled.so*")
if(NOT config_file OR NOT version_file OR NOT pc_file)
  message(FATAL_ERROR "package files missing: '${config_file}' '${version_file}' '${pc_file}'")
endif()
if(VARIANT STREQUAL "static" AND (NOT static_libs OR shared_libs))
  message(FATAL_ERROR "static install: found '${static_libs}' and '${shared_libs}'")
endif()
if(VARIANT STREQUAL "shared" AND (static_libs OR NOT shared_libs))
  message(FATAL_ERROR "shared install: found '${static_libs}' and '${shared_libs}'")
endif()
foreach(tool ledlog ledtail)
  if(NOT EXISTS "${prefix}/bin/${tool}")
    message(FATAL_ERROR "${tool} was not installed")
  endif()
endforeach()

# ---- the examples, built on their own with find_package ---------------------
set(examples "${WORK_DIR}/examples-build")
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples" -B "${examples}" -G "${GENERATOR}"
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${CONFIG} "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_CXX_FLAGS=${sanitize_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}")
run(${CMAKE_COMMAND} --build "${examples}" --config ${CONFIG} -j2)

# two_threads: the library loaded the logdef.ini beside the executable before
# main() ran, and its three definitions wrote their files there.
file(GLOB_RECURSE two_threads "${examples}/*/example_two_threads")
get_filename_component(two_threads_dir "${two_threads}" DIRECTORY)
run("${two_threads}")

set(worker_lines "")
set(problem_lines "")
foreach(i RANGE 1 20)
  math(EXPR rem "${i} % 5")
  if(rem EQUAL 0)
    list(APPEND worker_lines "4 Worker2 : event ${i}")
    list(APPEND problem_lines "event ${i}")
  else()
    list(APPEND worker_lines "6 Worker2 : event ${i}")
  endif()
endforeach()
read_log_lines("${two_threads_dir}/worker2.log" lines)
expect_equal("worker2.log" "${lines}" "${worker_lines}")

read_log_lines("${two_threads_dir}/problems.log" lines)
foreach(worker Worker1 Worker2)
  set(seen "")
  foreach(line ${lines})
    if(line MATCHES "^4 ${worker} : (.*)$")
      list(APPEND seen "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  expect_equal("problems.log, ${worker}" "${seen}" "${problem_lines}")
endforeach()

read_log_lines("${two_threads_dir}/all.log" lines)
list(LENGTH lines count)
expect_equal("lines in all.log" "${count}" "41")
list(GET lines -1 last)
set(stamp "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9]")
if(NOT last MATCHES "^${stamp} 5 main : both workers done$")
  message(FATAL_ERROR "last line of all.log: ${last}")
endif()
foreach(worker Worker1 Worker2)
  set(seen "")
  foreach(line ${lines})
    if(line MATCHES "^${stamp} [46] ${worker} : event ([0-9]+)$")
      list(APPEND seen "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  expect_equal("events of ${worker} in all.log" "${seen}" "1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20")
endforeach()

# on_log: the handler printed the two errors, and the global definition wrote
# every event with the user name set in code.
set(on_log_out "alert 1 (level 3): [report-job] loader: record 17 has no date\n"
               "alert 2 (level 2): [report-job] store: disk full\n2 alerts\n")
string(CONCAT on_log_out ${on_log_out})
set(on_log_file "report-job 6 loader : 42 records read" "report-job 3 loader : record 17 has no date"
                "report-job 7 store : flushing" "report-job 2 store : disk full")
file(GLOB_RECURSE on_log "${examples}/*/example_on_log")
get_filename_component(on_log_dir "${on_log}" DIRECTORY)
run("${on_log}")
expect_equal("output of example_on_log" "${RUN_OUT}" "${on_log_out}")
read_log_lines("${on_log_dir}/example_on_log.log" lines)
expect_equal("example_on_log.log" "${lines}" "${on_log_file}")

# fields: three structured events in orders.json, one JSON object a line,
# each with its fields and the scope's request id.
file(GLOB_RECURSE fields "${examples}/*/example_fields")
get_filename_component(fields_dir "${fields}" DIRECTORY)
run("${fields}")
read_log_lines("${fields_dir}/orders.json" lines)
list(LENGTH lines count)
expect_equal("lines in orders.json" "${count}" "3")
list(GET lines 0 first)
string(JSON order GET "${first}" fields order_id)
string(JSON customer GET "${first}" fields customer)
string(JSON request GET "${first}" fields request_id)
string(JSON function GET "${first}" function)
expect_equal("the first event's fields" "${order};${customer};${request};${function}"
             "4711;Ann \"the buyer\" Lee;req-7f3a;PayOrder")

# ---- the same example through pkg-config ----------------------------------
find_program(PKG_CONFIG pkg-config REQUIRED)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
separate_arguments(extra_flags UNIX_COMMAND "${sanitize_flags}")
file(MAKE_DIRECTORY "${WORK_DIR}/pc")
# The README's line (no --static) links with either library; --static too.
run(${PKG_CONFIG} --cflags --libs --static uled)
separate_arguments(pc_flags UNIX_COMMAND "${RUN_OUT}")
run(${CXX} -std=c++17 ${extra_flags} "${SOURCE_DIR}/examples/on_log/main.cpp" ${pc_flags}
    -o "${WORK_DIR}/pc/on_log_static_flags")
run(${PKG_CONFIG} --cflags --libs uled)
separate_arguments(pc_flags UNIX_COMMAND "${RUN_OUT}")
run(${CXX} -std=c++17 ${extra_flags} "${SOURCE_DIR}/examples/on_log/main.cpp" ${pc_flags}
    -o "${WORK_DIR}/pc/on_log")
# The flags put the directory above uled/ on the path: the library's
# headers are found as <uled/NAME.h> and by no generic name.
file(WRITE "${WORK_DIR}/pc/generic.cpp" "#include <log_config.h>\nint main() { return 0; }\n")
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only "${WORK_DIR}/pc/generic.cpp" ${pc_flags}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "<log_config.h> was found with the flags of uled.pc: ${pc_flags}")
endif()
file(GLOB_RECURSE targets_file "${prefix}/*/uledTargets.cmake")
file(STRINGS "${targets_file}" include_dirs REGEX "INTERFACE_INCLUDE_DIRECTORIES")
if(NOT include_dirs MATCHES "\\$\\{_IMPORT_PREFIX\\}/include\"" OR include_dirs MATCHES "include/uled")
  message(FATAL_ERROR "include directories of uled::uled: ${include_dirs}")
endif()
get_filename_component(lib_dir "${pc_dir}" DIRECTORY)
foreach(program on_log on_log_static_flags)
  run(${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${lib_dir}" "${WORK_DIR}/pc/${program}")
  expect_equal("output of ${program} built with pkg-config" "${RUN_OUT}" "${on_log_out}")
endforeach()

# ---- the installed ledlog ----------------------------------------------------
file(WRITE "${WORK_DIR}/ledlog.ini"
     "[Global]\nPath=${WORK_DIR}/ledlog-logs\nFileName=script.log\nFormat=%l %s : %m\n")
run("${prefix}/bin/ledlog" -c "${WORK_DIR}/ledlog.ini" -l warn -s installed "from the installed ledlog")
read_log_lines("${WORK_DIR}/ledlog-logs/script.log" lines)
expect_equal("script.log" "${lines}" "4 installed : from the installed ledlog")
run("${prefix}/bin/ledtail" --version)
if(NOT RUN_OUT MATCHES "^ledtail \\(uLed\\) ")
  message(FATAL_ERROR "the installed ledtail says: ${RUN_OUT}")
endif()

message(STATUS "uLed ${VARIANT}: installed, found, built against and run")
