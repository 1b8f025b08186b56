include(${CMAKE_CURRENT_SOURCE_DIR}/refs.cmake)
