# Fails when the tree breaks its layer order:
#   cmake -DROOT=<top of the tree> -P check_layers.cmake
# It reads the includes of every C and C++ file of the tree and prints each one that breaks the
# order, as the file and the include line:
# - a folder includes a folder above it, or beside it, in the order;
# - an include names one of the tree's own folders through a relative path ("../process/x.h")
#   or in angle brackets (<process/x.h>), which the include-root links and this check would
#   not see as that folder's;
# - a top-level folder holding sources is neither in the order nor one of the free folders.
# The configuration runs it, so that every build checks, and so does its CTest test.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "usage: cmake -DROOT=<top of the tree> -P check_layers.cmake")
endif()

# Each folder of the order and the folders below it that it may include; a folder may always
# include itself. A layer may be a sub-folder of another (process/crash below process): a file
# belongs to the longest layer its path begins with, and so does an include.
set(ZDV_LAYERS log proto link core process/crash process capture driver program)
set(ZDV_BELOW_log "")
set(ZDV_BELOW_proto "")
set(ZDV_BELOW_link proto log)
set(ZDV_BELOW_core link proto log)
set(ZDV_BELOW_process/crash log)
set(ZDV_BELOW_process process/crash core link proto log)
set(ZDV_BELOW_capture core link proto log)
set(ZDV_BELOW_driver link proto log)
set(ZDV_BELOW_program process process/crash capture core link proto log)
# The headers that protoc writes from proto/ are included as "generated/launcher.pb.h".
set(ZDV_FOLDER_OF_generated proto)
# tests/ holds what tests share; a test beside the code (x_test.cc) may use it, nothing else
# in the order may.
set(ZDV_TEST_HELPERS tests)
# Folders outside the order whose files may include any folder of the tree.
set(ZDV_FREE_FOLDERS tests bench fuzz)

set(sourceGlobs *.h *.hpp *.c *.cc *.cpp)

# The longest layer that path (a file, or an include's path) begins with; "" when none.
function(zdv_layer_of path out)
  set(found "")
  foreach(layer ${ZDV_LAYERS})
    string(LENGTH "${layer}" length)
    string(LENGTH "${found}" foundLength)
    if(path MATCHES "^${layer}/" AND length GREATER foundLength)
      set(found ${layer})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The top-level folders: those of the order and the free ones always count, since an include of
# one is ours even where the folder is missing; build trees inside the source tree do not.
string(REGEX REPLACE "/[^;]*" "" topLayers "${ZDV_LAYERS}")
list(REMOVE_DUPLICATES topLayers)
set(known ${topLayers} ${ZDV_FREE_FOLDERS} generated)
set(broken "")
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${ROOT}" "${ROOT}/*")
list(SORT entries)
set(scanned "")
foreach(entry ${entries})
  # A build tree has its CMakeFiles/ from the start of its first configuration on.
  if(NOT IS_DIRECTORY "${ROOT}/${entry}" OR entry MATCHES "^\\." OR
     IS_DIRECTORY "${ROOT}/${entry}/CMakeFiles")
    continue()
  endif()
  list(APPEND known ${entry})
  if(entry IN_LIST topLayers OR entry IN_LIST ZDV_FREE_FOLDERS)
    list(APPEND scanned ${entry})
    continue()
  endif()
  set(globs "")
  foreach(glob ${sourceGlobs})
    list(APPEND globs "${ROOT}/${entry}/${glob}")
  endforeach()
  file(GLOB_RECURSE strays RELATIVE "${ROOT}" ${globs})
  if(strays)
    list(GET strays 0 first)
    list(APPEND broken
      "${first}: ${entry}/ holds sources but is in no layer (add it to the order or the free folders)")
  endif()
endforeach()

set(ownFolders "")
foreach(folder ${known})
  string(APPEND ownFolders "|${folder}")
endforeach()
string(SUBSTRING "${ownFolders}" 1 -1 ownFolders)

foreach(top ${scanned})
  set(globs "")
  foreach(glob ${sourceGlobs})
    list(APPEND globs "${ROOT}/${top}/${glob}")
  endforeach()
  file(GLOB_RECURSE files RELATIVE "${ROOT}" ${globs})
  list(SORT files)
  foreach(file ${files})
    zdv_layer_of("${file}" layer)
    set(free FALSE)
    if(layer STREQUAL "")
      set(free TRUE)
    endif()
    set(allowed ${layer} ${ZDV_BELOW_${layer}})
    list(JOIN allowed ", " allowedText)
    file(STRINGS "${ROOT}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(include ${includes})
      string(STRIP "${include}" shown)
      if(include MATCHES "^[ \t]*#[ \t]*include[ \t]*<(${ownFolders})/")
        list(APPEND broken "${file}: ${shown} (the tree's own headers are included in quotes)")
        continue()
      endif()
      if(NOT include MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
        continue()
      endif()
      set(path "${CMAKE_MATCH_1}")
      if(path MATCHES "(^|/)\\.\\.?/")
        list(APPEND broken "${file}: ${shown} (include by the path from the top of the tree)")
        continue()
      endif()
      if(free OR NOT path MATCHES "^([^/]+)/")
        continue()
      endif()
      set(target "${CMAKE_MATCH_1}")
      if(DEFINED ZDV_FOLDER_OF_${target})
        set(target ${ZDV_FOLDER_OF_${target}})
      elseif(NOT target IN_LIST known)
        continue()
      else()
        zdv_layer_of("${path}" target)
        if(target STREQUAL "")
          string(REGEX REPLACE "/.*" "" target "${path}")
        endif()
      endif()
      if(target IN_LIST allowed)
        continue()
      endif()
      if(target IN_LIST ZDV_TEST_HELPERS AND file MATCHES "_test\\.cc$")
        continue()
      endif()
      list(APPEND broken "${file}: ${shown} (${layer}/ may include only ${allowedText})")
    endforeach()
  endforeach()
endforeach()

if(broken)
  list(LENGTH broken count)
  list(JOIN broken "\n  " lines)
  message(FATAL_ERROR "${count} include(s) or folder(s) break the layer order "
    "log, proto < link < core < process/crash < process, capture < program; driver on link:\n"
    "  ${lines}")
endif()
message(STATUS "layer check: every include keeps to the layer order")
