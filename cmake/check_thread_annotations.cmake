# Compiles log/thread_annotations_cases.cc with clang's -Wthread-safety as an error: as it is,
# it must compile; with each fault it can add, it must fail with clang's word for that fault.
#   cmake -DCLANGXX=<clang++> -DSOURCE=<the cases file> -DINCLUDE=<include root of log/>
#     -P check_thread_annotations.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED CLANGXX OR NOT DEFINED SOURCE OR NOT DEFINED INCLUDE)
  message(FATAL_ERROR "usage: cmake -DCLANGXX=<clang++> -DSOURCE=<file> -DINCLUDE=<dir> "
    "-P check_thread_annotations.cmake")
endif()
if(NOT CLANGXX)
  # The test's SKIP_REGULAR_EXPRESSION: a machine without clang cannot run the analysis.
  message(FATAL_ERROR "check_thread_annotations: clang++ is missing")
endif()

# Compiles SOURCE with ZDV_CASE_<fault> defined; sets <prefix>_rc and <prefix>_out in the caller.
function(compile fault prefix)
  execute_process(COMMAND ${CLANGXX} -std=c++17 -fsyntax-only -Wthread-safety -Werror
    -I${INCLUDE} -DZDV_CASE_${fault} ${SOURCE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${prefix}_rc ${rc} PARENT_SCOPE)
  set(${prefix}_out "${out}" PARENT_SCOPE)
endfunction()

set(failures "")

compile(none sound)
if(NOT sound_rc EQUAL 0)
  list(APPEND failures "the file without a fault failed:\n${sound_out}")
endif()

# Each case: the fault, and what clang must say of it.
set(cases
  "read_unguarded|reading variable 'value' requires holding mutex 'mutex'"
  "write_unguarded|writing variable 'history' requires holding mutex 'mutex'"
  "pointee_unguarded|writing the value pointed to by 'log' requires holding mutex 'historyLock'"
  "wrong_mutex|writing variable 'value' requires holding mutex 'mutex'"
  "access_after_unlock|writing variable 'value' requires holding mutex 'mutex'"
  "requires_unheld|calling function 'add' requires holding mutex 'mutex'"
  "returned_unheld|calling function 'record' requires holding mutex 'account.historyLock'"
  "excludes_held|cannot call function 'audit' while mutex 'mutex' is held"
  "wait_unheld|calling function 'wait' requires holding mutex 'mutex'"
  "lock_kept|mutex 'mutex' is still held at the end of function"
)
foreach(case ${cases})
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} fault)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 expected)
  compile(${fault} faulty)
  string(FIND "${faulty_out}" "${expected}" found)
  if(faulty_rc EQUAL 0)
    list(APPEND failures "${fault}: compiled, but must fail with \"${expected}\"")
  elseif(found EQUAL -1)
    list(APPEND failures "${fault}: failed without \"${expected}\":\n${faulty_out}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
