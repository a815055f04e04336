# Sanitizer builds: -DTOLVANE_SANITIZE=address (AddressSanitizer with
# UndefinedBehaviorSanitizer) or -DTOLVANE_SANITIZE=thread (ThreadSanitizer);
# empty (the default) builds without. scripts/sanitize.sh configures, builds
# and runs the tests of each.
#
# The flags go on every target of the project, libraries, programs and tests
# alike: a fault found in a test must be reported in the library code that
# the test drives, and ASan and TSan both need all instrumented code to agree.

set(TOLVANE_SANITIZE "" CACHE STRING "Sanitizer build: empty (off), address or thread")
set_property(CACHE TOLVANE_SANITIZE PROPERTY STRINGS "" address thread)

if(TOLVANE_SANITIZE STREQUAL "address")
  # No recovery: the first report ends the process with a non-zero status, so
  # a test that hits one fails instead of printing a warning nobody reads.
  set(tolvane_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all
                             -fno-omit-frame-pointer)
elseif(TOLVANE_SANITIZE STREQUAL "thread")
  set(tolvane_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT TOLVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TOLVANE_SANITIZE must be empty, address or thread, not '${TOLVANE_SANITIZE}'")
endif()

if(tolvane_sanitize_flags)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "TOLVANE_SANITIZE needs GCC or Clang")
  endif()
  message(STATUS "Sanitizer build: ${TOLVANE_SANITIZE}")
  add_compile_options(${tolvane_sanitize_flags})
  add_link_options(${tolvane_sanitize_flags})
endif()
