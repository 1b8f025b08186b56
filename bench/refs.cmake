# Included by bench programs that compare against reference libraries:
# in bench/<name>.cmake write `include(${CMAKE_CURRENT_SOURCE_DIR}/refs.cmake)`.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KOVA_BENCH_REFS REQUIRED IMPORTED_TARGET fftw3f fftw3 itpp)
target_link_libraries(bench_${name} PRIVATE PkgConfig::KOVA_BENCH_REFS)
