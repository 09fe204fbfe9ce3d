# Runs check_layers.cmake on small trees written into SCRATCH: a tree that keeps to the order
# must pass, and each break added to it must fail with the file and the include named.
#   cmake -DCHECK=<check_layers.cmake> -DSCRATCH=<empty directory to use> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED CHECK OR NOT DEFINED SCRATCH)
  message(FATAL_ERROR "usage: cmake -DCHECK=<script> -DSCRATCH=<dir> -P check_layers_test.cmake")
endif()

# Writes the tree that keeps to the order into dir: every folder includes what it may.
function(write_sound_tree dir)
  file(REMOVE_RECURSE "${dir}")
  file(WRITE "${dir}/log/logger.h" "#include <string>\n")
  file(WRITE "${dir}/proto/launcher.proto" "syntax = \"proto2\";\n")
  file(WRITE "${dir}/link/socket.h" "#include \"log/logger.h\"\n#include \"generated/launcher.pb.h\"\n")
  file(WRITE "${dir}/core/runner.cc" "#include \"core/runner.h\"\n#include \"link/socket.h\"\n")
  file(WRITE "${dir}/process/launcher.cc"
    "#include \"process/launcher.h\"\n#include \"core/runner.h\"\n#include \"gtest/gtest.h\"\n")
  file(WRITE "${dir}/process/crash/reader.cc"
    "#include \"process/crash/reader.h\"\n#include \"log/logger.h\"\n")
  file(WRITE "${dir}/process/reporter.cc" "#include \"process/crash/reader.h\"\n")
  file(WRITE "${dir}/process/launcher_test.cc" "#include \"tests/support/child.h\"\n")
  file(WRITE "${dir}/capture/grab/screen.cc" "  #  include \"core/interface.h\"\n")
  file(WRITE "${dir}/driver/listener.cc" "#include \"link/socket.h\"\n// #include \"core/runner.h\"\n")
  file(WRITE "${dir}/program/main.cc"
    "#include \"process/launcher.h\"\n#include \"capture/grab/screen.h\"\n")
  file(WRITE "${dir}/tests/support/child.h" "#include \"program/main.h\"\n#include \"driver/listener.h\"\n")
  file(WRITE "${dir}/bench/bench.cc" "#include \"program/main.h\"\n")
endfunction()

# Runs the check on dir; sets <prefix>_rc and <prefix>_out in the caller.
function(run_check dir prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${dir} -P ${CHECK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${prefix}_rc ${rc} PARENT_SCOPE)
  set(${prefix}_out "${out}" PARENT_SCOPE)
endfunction()

set(failures "")

set(tree "${SCRATCH}/sound")
write_sound_tree("${tree}")
run_check("${tree}" sound)
if(NOT sound_rc EQUAL 0)
  list(APPEND failures "the sound tree failed:\n${sound_out}")
endif()

# Each case: the file added to the sound tree, the include line it holds, which breaks the
# order, and what the check must say of it (default: the file and the include line).
set(cases
  "log/logger.cc|#include \"link/socket.h\""
  "link/frame.h|#include \"core/runner.h\""
  "core/config.cc|#include \"process/launcher.h\""
  "process/unix_launcher.cc|#include \"capture/grab/screen.h\""
  "capture/capturer.h|#include \"process/launcher.h\""
  "capture/deep/down/grab.cc|#include \"program/main.h\""
  "driver/connection.cc|#include \"core/runner.h\""
  "program/main.h|#include \"driver/listener.h\""
  "proto/extra.h|#include \"log/logger.h\""
  "core/runner.h|#include \"tests/support/child.h\""
  "process/crash/reader.cc|#include \"process/launcher.h\""
  "process/crash/reader.h|#include \"core/runner.h\""
  "log/helper.cc|#include \"newfolder/thing.h\""
  "core/runner.cc|#include \"../link/socket.h\""
  "process/launcher.cc|#include \"./launcher.h\""
  "bench/bench.h|#include \"../program/main.h\""
  "log/logger.cc|#include <link/socket.h>"
  "capture/screen.cc|#include <capture/screen.h>"
  "tests/support/driver.h|#include <generated/launcher.pb.h>"
  "newfolder/thing.cc|#include \"log/logger.h\"|newfolder/thing.cc: newfolder/ holds sources but is in no layer"
)
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  list(LENGTH parts count)
  if(count GREATER 2)
    list(GET parts 2 expected)
  else()
    set(expected "${file}: ${line}")
  endif()
  string(MAKE_C_IDENTIFIER "${file}${line}" name)
  set(tree "${SCRATCH}/${name}")
  write_sound_tree("${tree}")
  if(line MATCHES "newfolder/")
    file(WRITE "${tree}/newfolder/thing.h" "\n")
  endif()
  file(WRITE "${tree}/${file}" "#include <vector>\n\n${line}\n")
  run_check("${tree}" broken)
  if(broken_rc EQUAL 0)
    list(APPEND failures "${file} holding ${line} passed")
  else()
    string(FIND "${broken_out}" "${expected}" at)
    if(at EQUAL -1)
      list(APPEND failures "${file} holding ${line} failed without saying ${expected}:\n${broken_out}")
    endif()
  endif()
endforeach()

# A build tree inside the source tree holds generated sources and is no folder of the tree.
set(tree "${SCRATCH}/build_tree")
write_sound_tree("${tree}")
file(MAKE_DIRECTORY "${tree}/build-asan/CMakeFiles")
file(WRITE "${tree}/build-asan/generated/launcher.pb.cc" "#include \"program/main.h\"\n")
file(WRITE "${tree}/docs/notes.txt" "#include \"program/main.h\"\n")
run_check("${tree}" buildTree)
if(NOT buildTree_rc EQUAL 0)
  list(APPEND failures "a build tree or a folder without sources failed the check:\n${buildTree_out}")
endif()

file(REMOVE_RECURSE "${SCRATCH}")
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "layer check test: the sound tree passes and every break fails")
