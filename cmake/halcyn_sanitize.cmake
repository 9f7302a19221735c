# HALCYN_SANITIZE=address,undefined or thread: every target of the build, tests and
# tools included, is instrumented; any finding stops the process so a test fails on it.
set(HALCYN_SANITIZE "" CACHE STRING "Sanitizers for the whole build (e.g. address,undefined or thread)")
if(HALCYN_SANITIZE)
  add_compile_options(-fsanitize=${HALCYN_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${HALCYN_SANITIZE})
  # With the sanitizers' instrumentation GCC 12 no longer matches Asio's coroutine-frame
  # operator new with its sized delete and reports a mismatch that is not there (a C++-only
  # warning: the C sources must not see it).
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
  if(HALCYN_SANITIZE MATCHES "thread")
    # GCC cannot instrument standalone fences (Asio uses them) and warns about it.
    add_compile_options(-Wno-tsan)
  endif()
endif()
if(HALCYN_BUILD_FUZZ)
  # Coverage hooks on every target, so the fuzzers see into the library (fuzz/).
  add_compile_options(-fsanitize-coverage=trace-pc,trace-cmp)
endif()
