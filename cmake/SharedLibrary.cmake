# qorpng_shared_library(<target> EXPORTS <version script>): the settings that
# every shared library of the project shares. The library gets the versioned
# soname lib<name>.so.<major> (files lib<name>.so.<version>, .so.<major> and
# .so), hidden visibility, and a version script that exports only its own C
# functions, so that no C++ template instantiation of the standard library
# leaks into its dynamic symbol table; undefined symbols fail the link
# (QORPNG_NO_UNDEFINED: not under a sanitizer with clang).
function(qorpng_shared_library target)
  cmake_parse_arguments(L "" "EXPORTS" "" ${ARGN})
  if(NOT L_EXPORTS)
    message(FATAL_ERROR "qorpng_shared_library(${target}): EXPORTS <version script> is required")
  endif()
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${L_EXPORTS})
  target_link_options(${target} PRIVATE -Wl,--version-script=${L_EXPORTS} ${QORPNG_NO_UNDEFINED})
endfunction()
