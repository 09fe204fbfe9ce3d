# Hardening, as Debian builds its packages: the flags that
# `DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags` gives on Debian 12, with the
# fortify level raised to 3 and stack clash protection added.
#   -fstack-protector-strong          canaries in functions with arrays or taken addresses
#   -D_FORTIFY_SOURCE=3               checked copies and reads, also where a buffer's size is
#                                     known only at run time (level 2 leaves the driver's
#                                     buffers unchecked); it needs optimization, so a Debug
#                                     (-O0) build goes without it
#   -Wformat -Werror=format-security  no format string that is not a literal
#   -fstack-clash-protection          stack probes, so no allocation jumps the guard page
#   PIE, -z relro -z now              full RELRO: relocations resolved at start, then read only
# The daemon parses what arrives from the network and reads other processes' memory.
# (Control-flow marks, -fcf-protection, would be dropped at the link: Debian 12's start files
# carry none.)
#
# The sanitizer and fuzzing builds go without it (a fortified call bypasses the sanitizers'
# interceptors, and they instrument the stack themselves).
option(ZDV_HARDENING "Build with Debian's hardening flags (off under ZDV_SANITIZE and ZDV_BUILD_FUZZ)" ON)

if(NOT ZDV_HARDENING)
  return()
endif()
if(NOT ZDV_SANITIZE STREQUAL "" OR ZDV_BUILD_FUZZ)
  message(STATUS "Hardening flags off in a sanitizer or fuzzing build")
  return()
endif()

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
  -fstack-clash-protection)
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
add_link_options(LINKER:-z,relro LINKER:-z,now)
