# Fails when a folder includes a folder above it, or beside it, in the layer order:
#   cmake -DROOT=<top of the tree> -P check_layers.cmake
# It reads the quoted includes ("folder/file.h") of every source and header in each folder of
# the order and prints every include that breaks it, as the file and the include line.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "usage: cmake -DROOT=<top of the tree> -P check_layers.cmake")
endif()

# Each folder of the order and the folders below it that it may include; a folder may always
# include itself.
set(ZDV_LAYERS log proto link core process capture driver program)
set(ZDV_BELOW_log "")
set(ZDV_BELOW_proto "")
set(ZDV_BELOW_link proto log)
set(ZDV_BELOW_core link proto log)
set(ZDV_BELOW_process core link proto log)
set(ZDV_BELOW_capture core link proto log)
set(ZDV_BELOW_driver link proto log)
set(ZDV_BELOW_program process capture core link proto log)
# The headers that protoc writes from proto/ are included as "generated/launcher.pb.h".
set(ZDV_FOLDER_OF_generated proto)
# tests/ holds what tests share; a test beside the code (x_test.cc) may use it, nothing else
# in the order may. tests/, bench/ and fuzz/ themselves may include any folder.
set(ZDV_TEST_HELPERS tests)

# The folders whose includes count: those of the order, the folders of the tree, and the
# generated headers. Any other prefix ("gtest/") is a library's, not ours.
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${ROOT}" "${ROOT}/*")
set(known ${ZDV_LAYERS} generated)
foreach(entry ${entries})
  if(IS_DIRECTORY "${ROOT}/${entry}")
    list(APPEND known ${entry})
  endif()
endforeach()

set(broken "")
foreach(layer ${ZDV_LAYERS})
  if(NOT IS_DIRECTORY "${ROOT}/${layer}")
    continue()
  endif()
  set(allowed ${layer} ${ZDV_BELOW_${layer}})
  list(JOIN allowed ", " allowedText)
  file(GLOB_RECURSE files RELATIVE "${ROOT}"
    "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.hpp" "${ROOT}/${layer}/*.c"
    "${ROOT}/${layer}/*.cc" "${ROOT}/${layer}/*.cpp")
  list(SORT files)
  foreach(file ${files})
    file(STRINGS "${ROOT}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(include ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" target "${include}")
      if(DEFINED ZDV_FOLDER_OF_${target})
        set(target ${ZDV_FOLDER_OF_${target}})
      endif()
      if(target IN_LIST allowed OR NOT target IN_LIST known)
        continue()
      endif()
      if(target IN_LIST ZDV_TEST_HELPERS AND file MATCHES "_test\\.cc$")
        continue()
      endif()
      string(STRIP "${include}" include)
      list(APPEND broken "${file}: ${include} (${layer}/ may include only ${allowedText})")
    endforeach()
  endforeach()
endforeach()

if(broken)
  list(LENGTH broken count)
  list(JOIN broken "\n  " lines)
  message(FATAL_ERROR "${count} include(s) break the layer order "
    "log, proto < link < core < process, capture < program; driver on link:\n  ${lines}")
endif()
message(STATUS "layer check: every include keeps to the layer order")
