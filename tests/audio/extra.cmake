# Independent reference implementations, used by the signal-processing tests only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KOVA_REFS REQUIRED IMPORTED_TARGET fftw3f fftw3 gsl itpp)
target_link_libraries(${target} PRIVATE PkgConfig::KOVA_REFS)
