# Sanitizer and fuzzing builds.
#   -DZDV_SANITIZE=address  AddressSanitizer with UndefinedBehaviorSanitizer, halting on the
#                           first report of either
#   -DZDV_SANITIZE=thread   ThreadSanitizer
#   -DZDV_BUILD_FUZZ=ON     coverage for libFuzzer on every library and the fuzz/ targets
#                           (clang only; combine with ZDV_SANITIZE=address)
# The target programs that tests start stay uninstrumented (zdv_unsanitize_directory): a target
# that crashes on purpose must die by its signal, not by a sanitizer report and exit status.

include(ZdvTargets)

set(ZDV_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address or thread")
set_property(CACHE ZDV_SANITIZE PROPERTY STRINGS "" address thread)
option(ZDV_BUILD_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

set(ZDV_SANITIZER_COMPILE_FLAGS "")
set(ZDV_SANITIZER_LINK_FLAGS "")
if(ZDV_SANITIZE STREQUAL "address")
  set(ZDV_SANITIZER_COMPILE_FLAGS
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  set(ZDV_SANITIZER_LINK_FLAGS -fsanitize=address,undefined)
elseif(ZDV_SANITIZE STREQUAL "thread")
  set(ZDV_SANITIZER_COMPILE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  set(ZDV_SANITIZER_LINK_FLAGS -fsanitize=thread)
elseif(NOT ZDV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZDV_SANITIZE must be empty, address or thread, not '${ZDV_SANITIZE}'")
endif()

if(ZDV_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZDV_BUILD_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  list(APPEND ZDV_SANITIZER_COMPILE_FLAGS -fsanitize=fuzzer-no-link)
endif()

add_compile_options(${ZDV_SANITIZER_COMPILE_FLAGS})
add_link_options(${ZDV_SANITIZER_LINK_FLAGS})

# Removes the sanitizer flags from every target defined in dir and below.
function(zdv_unsanitize_directory dir)
  zdv_targets_below(${dir} targets)
  foreach(target ${targets})
    foreach(property COMPILE_OPTIONS LINK_OPTIONS)
      get_target_property(options ${target} ${property})
      if(options)
        list(REMOVE_ITEM options ${ZDV_SANITIZER_COMPILE_FLAGS} ${ZDV_SANITIZER_LINK_FLAGS})
        set_property(TARGET ${target} PROPERTY ${property} ${options})
      endif()
    endforeach()
  endforeach()
endfunction()
