# Compiler-inserted checks for the whole build. Every report stops the program
# (-fno-sanitize-recover), so a test that triggers one fails instead of printing and passing.
if(QUILLMARK_SANITIZE)
  set(QUILLMARK_SANITIZE_FLAGS -fsanitize=${QUILLMARK_SANITIZE} -fno-omit-frame-pointer)
  if(QUILLMARK_SANITIZE MATCHES "undefined")
    list(APPEND QUILLMARK_SANITIZE_FLAGS -fno-sanitize-recover=all)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # clang 14 cannot emit the function-type check's prologue into coroutines ("Cannot
      # represent a difference across sections"); the check matters little in C++ anyway.
      list(APPEND QUILLMARK_SANITIZE_FLAGS -fno-sanitize=function)
    endif()
  endif()
  add_compile_options(${QUILLMARK_SANITIZE_FLAGS})
  add_link_options(-fsanitize=${QUILLMARK_SANITIZE})
  message(STATUS "Sanitizers: ${QUILLMARK_SANITIZE}")
endif()
if(QUILLMARK_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++")
  endif()
  # Coverage feedback for the libraries the targets link; the targets add libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The shared warning list names a GCC-only switch.
  add_compile_options(-Wno-unknown-warning-option)
  # Boost 1.74 looks for coroutines in <experimental/coroutine> under clang; libstdc++ has
  # the standard <coroutine>, which clang supports in C++20.
  add_compile_definitions(BOOST_ASIO_HAS_CO_AWAIT=1)
endif()
