# kova_module(NAME [DEPS lib...]): a static library from every .cpp/.c file
# in the calling folder and its sub-folders. Warnings are on for the project's own code.
function(kova_module name)
  cmake_parse_arguments(KM "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    # A module whose first sources have not landed yet: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${KM_DEPS} Threads::Threads)
  else()
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE -Wall -Wextra)
    target_link_libraries(${name} PUBLIC ${KM_DEPS} Threads::Threads)
  endif()
  set_property(GLOBAL APPEND PROPERTY KOVA_LIBS ${name})
endfunction()
